#include "net/transport.h"

#include "net/program_runner.h"
#include "terminal/profile.h"

namespace bbs {

int LineRouter::open_call(Transport &transport, const std::string &address, std::string &told) {
    // The gate decides first; refusals are audited there, counted together
    // in a flood, so the console is not flooded with them either.
    told = admit_call(address);
    if (!told.empty()) return -1;
    int line = free_line();
    if (line < 0) line = let_go_waiting_caller(address);
    if (line < 0 || line >= static_cast<int>(owners_.size()) || owners_[line] != nullptr) {
        refuse_call(address, "all lines busy");
        told = "\r\nAll lines are busy. Please call again later.\r\n";
        return -1;
    }
    owners_[line] = &transport;
    return line;
}

void LineRouter::connected(int line, const std::string &address) {
    Transport *t = owner(line);
    if (t != nullptr) line_connected(line, t->baud_code(), address);
}

void LineRouter::release(int line, const Transport &transport) {
    if (owner(line) != &transport) return;
    if (programs_ != nullptr) programs_->stop(line);
    held_[line].clear();
    owners_[line] = nullptr;
}

Transport *LineRouter::owner(int line) const {
    if (line < 0 || line >= static_cast<int>(owners_.size())) return nullptr;
    return owners_[line];
}

std::string LineRouter::way_in(int line) {
    const Transport *t = owner(line);
    return t != nullptr ? t->name() : "";
}

void LineRouter::send(int line, std::string_view bytes) {
    Transport *t = owner(line);
    if (t == nullptr) return;
    if (programs_ != nullptr && programs_->joined(line)) {
        // A notice in the middle of a transfer would break it; a flood of
        // them while it runs is not kept whole.
        if (held_[line].size() < 65536) held_[line].append(bytes);
        return;
    }
    t->send(line, bytes);
}

int LineRouter::transfer_way(int line) {
    Transport *t = owner(line);
    if (t == nullptr) return TRANSFER_NONE;
    int way = t->transfer_way(line);
    return way == TRANSFER_BY_PROGRAM && programs_ == nullptr ? TRANSFER_NONE : way;
}

bool LineRouter::start_program(int line, const ProgramRequest &request, std::string &error) {
    Transport *t = owner(line);
    // A door runs on every way in; a protocol program only where bytes pass whole.
    if (t == nullptr || programs_ == nullptr || (!request.pty && t->transfer_way(line) != TRANSFER_BY_PROGRAM)) {
        error = "the line carries no programs";
        return false;
    }
    t->set_binary(line, true);
    if (programs_->start(line, request, error)) return true;
    t->set_binary(line, false);
    return false;
}

bool LineRouter::offer_link(int line, const std::string &path, int seconds, std::string &url, std::string &error) {
    Transport *t = owner(line);
    if (t == nullptr) {
        error = "no call on the line";
        return false;
    }
    return t->offer_link(line, path, seconds, url, error);
}

bool LineRouter::offer_upload(int line, const UploadOffer &offer, std::string &url, std::string &error) {
    Transport *t = owner(line);
    if (t == nullptr) {
        error = "no call on the line";
        return false;
    }
    return t->offer_upload(line, offer, url, error);
}

void LineRouter::end_transfer(int line) {
    Transport *t = owner(line);
    if (programs_ != nullptr && programs_->joined(line)) {
        programs_->stop(line);
        unjoin(line);
    } else if (t != nullptr) {
        t->end_transfer(line);
    }
}

bool LineRouter::program_input(int line, std::string_view bytes) {
    if (programs_ == nullptr || !programs_->joined(line)) return false;
    programs_->input(line, bytes);
    return true;
}

void LineRouter::program_output(int line, std::string_view bytes) {
    if (Transport *t = owner(line)) t->send_raw(line, bytes);
}

void LineRouter::program_room(int line) {
    if (programs_ != nullptr) programs_->room(line);
}

void LineRouter::program_ended(int line, bool completed) {
    unjoin(line);
    line_transfer_ended(line, completed);
}

void LineRouter::door_ended(int line, ProgramEnd why, int status) {
    unjoin(line);
    line_door_ended(line, why, status);
}

void LineRouter::resize_program(int line, int width, int height) {
    if (programs_ != nullptr) programs_->resize(line, width, height);
}

// The line is the host's again: plain, with what it held back.
void LineRouter::unjoin(int line) {
    Transport *t = owner(line);
    if (t == nullptr) return;
    t->set_binary(line, false);
    std::string held;
    held.swap(held_[line]);
    if (!held.empty()) t->send(line, held);
}

void LineRouter::hang_up(int line) {
    if (Transport *t = owner(line)) t->hang_up(line);
}

int LineRouter::free_room(int line) {
    Transport *t = owner(line);
    return t != nullptr ? t->free_room(line) : 0;
}

void LineRouter::set_echo(int line, bool on) {
    if (Transport *t = owner(line)) t->set_echo(line, on);
}

std::string LineRouter::typed(int line) {
    Transport *t = owner(line);
    return t != nullptr ? t->typed(line) : std::string();
}

bool LineEditor::escape_byte(unsigned char b, int64_t now_ms) {
    if (b == 27) {
        escape_ = Escape::started;
        escape_ms_ = now_ms;
        return true;
    }
    if (escape_ == Escape::none) return false;
    if (escape_ != Escape::started) return sequence_byte(b);
    // Right after ESC.
    if (b == '[') {
        escape_ = Escape::csi;
        params_.clear();
        return true;
    }
    if (b == 'O') {
        escape_ = Escape::ss3;
        return true;
    }
    if (b >= 0x20 && b <= 0x2F) {
        escape_ = Escape::other;
        return true;
    }
    escape_ = Escape::none;
    return b >= 0x30 && b <= 0x7E;  // ESC and one character: an Alt key
}

// Parameter and intermediate bytes, then one final byte end a sequence.
// Any other byte (a line end, a control, an 8-bit byte) breaks it off and
// counts as typed.
bool LineEditor::sequence_byte(unsigned char b) {
    if (b >= 0x20 && b <= 0x3F) {
        if (escape_ == Escape::csi && params_.size() < 16) params_.push_back(static_cast<char>(b));
        return true;
    }
    bool final_byte = b >= 0x40 && b <= 0x7E;
    if (final_byte && escape_ == Escape::csi && b == 'R') {
        // ESC [ row ; column R: the answer to a cursor-position query.
        size_t semi = params_.find(';');
        if (semi != std::string::npos && semi > 0 && semi + 1 < params_.size() &&
            params_.find_first_not_of("0123456789;") == std::string::npos &&
            params_.find(';', semi + 1) == std::string::npos)
            cursor_report_ = true;
    }
    escape_ = Escape::none;
    return final_byte;
}

size_t LineEditor::erased_by(unsigned char key) const {
    switch (key) {
    case 8:
    case 127:  // Backspace, DEL: one character (not one byte of UTF-8 text)
        return 1;
    case 0x15:  // Ctrl-U: the whole line
        return input_.size();
    case 0x17: {  // Ctrl-W: the blanks before the cursor, then the word before them
        size_t count = 0, end = input_.size();
        while (end > 0 && input_[end - 1] == ' ') --end, ++count;
        while (end > 0 && input_[end - 1] != ' ') {
            --end;
            if (single_byte_ || (static_cast<unsigned char>(input_[end]) & 0xC0) != 0x80) ++count;
        }
        return count;
    }
    default:
        return kNotErasing;
    }
}

std::string terminal_text(std::string_view bytes, std::string_view lone_cr) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 16 + 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        char ch = bytes[i];
        if (ch == '\n') {
            text += "\r\n";
        } else if (ch == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            text += "\r\n";
            ++i;
        } else if (ch == '\r') {
            text += lone_cr;
        } else {
            text.push_back(ch);
        }
    }
    return text;
}

}  // namespace bbs

namespace bbs {

bool wrap_typed(std::string &input, char ch, int width, std::string &done, std::string &echo) {
    if (width < 2 || (static_cast<unsigned char>(ch) & 0xC0) == 0x80) return false;
    if (text_columns(input) + 1 <= static_cast<size_t>(width)) return false;
    size_t blank = ch == ' ' ? input.size() : input.rfind(' ');
    // A word as long as the row stays whole; the terminal wraps it.
    if (blank == std::string::npos) return false;
    std::string carried = blank == input.size() ? "" : input.substr(blank + 1);
    done = input.substr(0, blank);
    while (!done.empty() && done.back() == ' ') done.pop_back();
    if (done.empty()) return false;
    echo.clear();
    for (size_t k = text_columns(carried); k > 0; --k) echo += "\b \b";
    echo += "\r\n";
    input = carried;
    if (ch != ' ') input.push_back(ch);
    echo += input;
    return true;
}

}  // namespace bbs
