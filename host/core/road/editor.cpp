// The host's line editor (bgnedt): a topic, then lines until /S saves the
// text or /A abandons it (/L lists what is written so far); then the
// plug-in's completion routine, with EDITOR_SAVED or EDITOR_ABORTED. Its
// result says where the caller goes: 1 keeps him in the plug-in's module
// (it has prompted him), 0 sends him back to the menu.
//
// Words wrap at the caller's width: the transports wrap them as he types
// (typed_wrap_width), and a longer line that reaches the editor all the
// same (pasted, or from a terminal that edits lines itself) is wrapped here.
// The size limits are in bytes, as the plug-in's buffer is.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "road/road.h"

namespace bbs {

namespace {
const char *const kEditorHelp = "Enter your text. A line with /S alone saves it, /L lists it, /A abandons it.\n";

// The columns of one row of the text: the caller's screen less its last
// column, where a terminal would wrap by itself.
int text_width(const Line &line) { return screen_columns(line) - 1; }
}  // namespace

int typed_wrap_width(int n) {
    const Line *line = line_at(n);
    return line != nullptr && line->road == Road::EditorText ? text_width(*line) : 0;
}

void host_bgnedt(int text_size, char *text, int topic_size, char *topic, editor_done_t done, int flags) {
    Line *line = line_at(usrnum);
    if (line == nullptr || text == nullptr || text_size <= 0) return;
    line->call.editor = EditorJob{text_size, text, topic_size, topic, done, {}};
    if (flags & EDITOR_START_WITH_TEXT) {
        // A text to begin with (a reply's quoted lines): the caller's rows
        // follow it, so it ends with a line end; what does not fit is cut.
        std::string start(text, strnlen(text, static_cast<size_t>(text_size - 1)));
        if (!start.empty() && start.back() != '\n') start.push_back('\n');
        if (start.size() > static_cast<size_t>(text_size - 1)) start.resize(static_cast<size_t>(text_size - 1));
        line->call.editor.body = start;
    }
    line->road = topic != nullptr && topic_size > 0 ? Road::EditorTopic : Road::EditorText;
    if (line->road == Road::EditorTopic)
        prf("\nTopic: ");
    else
        prf("\n%s", kEditorHelp);
    if (!line->call.editor.body.empty()) prf("(%zu lines to begin with; /L lists them.)\n", text_lines(line->call.editor.body).size());
    outprf(usrnum);
}

void host_edit(int n, int text_size, std::function<void(int, bool, const std::string &)> done,
               const std::string &start) {
    Line &line = *line_at(n);
    line.call.editor = EditorJob{};
    line.call.editor.text_size = text_size;
    line.call.editor.host_done = std::move(done);
    line.call.editor.body = start.substr(0, text_size > 1 ? static_cast<size_t>(text_size - 1) : 0);
    line.road = Road::EditorText;
    say(n, kEditorHelp);
}

namespace {

void editor_finish(int n, bool saved) {
    Line &line = *line_at(n);
    EditorJob job = line.call.editor;
    line.call.editor = EditorJob{};
    if (job.host_done) {
        if (!saved) say(n, "Your text was abandoned.\n");
        job.host_done(n, saved, saved ? job.body : std::string());
        return;
    }
    if (saved)
        stlcpy(job.text, job.body.c_str(), job.text_size);
    else
        job.text[0] = '\0';  // nothing of an abandoned text is kept
    line.road = Road::InModule;
    // The completion routine returns 1 when it has put a question to the
    // caller and keeps him in its module, 0 when it has nothing more for
    // him: he goes back to the menu then, rather than face a module that
    // waits without a prompt. A later entry starts the module afresh.
    int kept = 0;
    if (job.done != nullptr) kept = plugin_call(n, [&] { return job.done(saved ? EDITOR_SAVED : EDITOR_ABORTED); });
    if (!saved && !line.call.drop_requested) say(n, "Your text was abandoned.\n");
    if (line.road == Road::InModule && !line.call.drop_requested && (kept == 0 || line.session.current_module <= 0)) {
        line.session.current_module = 0;
        line.road = Road::Menu;
        show_menu(n);
    }
}

// What is written so far, each row with its number.
void list_text(int n, const std::string &body) {
    std::vector<std::string> rows = text_lines(body);
    if (rows.empty()) return say(n, "(Nothing is written yet.)\n");
    std::string out;
    int width = screen_columns(*line_at(n));
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string number = std::to_string(i + 1);
        // A row runs on under itself, past its number, where the screen is too narrow for both.
        out += wrap_text(std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + ": " + rows[i], width,
                         static_cast<int>(std::max<size_t>(number.size(), 3) + 2), false) +
               "\n";
    }
    say(n, out);
}

}  // namespace

void editor_input(int n, std::string_view text) {
    Line &line = *line_at(n);
    EditorJob &job = line.call.editor;
    if (line.road == Road::EditorTopic) {
        stlcpy(job.topic, std::string(text).c_str(), job.topic_size);
        line.road = Road::EditorText;
        say(n, kEditorHelp);
        if (!job.body.empty()) say(n, "(" + std::to_string(text_lines(job.body).size()) + " lines to begin with; /L lists them.)\n");
        return;
    }
    std::string word = trimmed(text);
    if (sameas(word.c_str(), "/S")) return editor_finish(n, true);
    if (sameas(word.c_str(), "/A")) return editor_finish(n, false);
    if (sameas(word.c_str(), "/L")) return list_text(n, job.body);
    size_t room = static_cast<size_t>(job.text_size - 1);
    std::string rows = wrap_text(text, text_width(line), 0, false);
    if (job.body.size() + rows.size() + 1 > room) {
        say(n, "(The text is full: /S saves it, /A abandons it.)\n");
        return;
    }
    if (rows.size() != text.size()) say(n, "(wrapped)\n" + rows + "\n");  // he sees the rows as they are kept
    job.body.append(rows);
    job.body.push_back('\n');
}

}  // namespace bbs
