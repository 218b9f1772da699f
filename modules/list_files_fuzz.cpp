// Fuzz target for the plug-ins' list files (scripts/fuzz): DOORS.CFG,
// FILEAREAS.CFG, FORUMS.CFG and the lobby's bulletin file, the parser chosen
// by the input's first byte.
//
// Oracles: every entry taken has its fields within the bounds the file's
// readers promise (names, keys, lengths, numbers); every folder taken stays
// inside the board (not absolute, no "." or ".." step); every fault names
// its file's line within the text's lines; bulletins written out again read
// back the same with no fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <string>
#include <vector>

#include "doors/door_config.h"
#include "file_areas/area_config.h"
#include "forums/forum_config.h"
#include "fuzz_check.h"
#include "lobby/lobby_bulletins.h"

namespace {

// True when w's length lies between least and most and every byte is a letter, digit, underscore
// or hyphen; with upper_only a lowercase letter also fails it, so "Door_1" passes only when
// upper_only is false.
bool word(const std::string &w, size_t least, size_t most, bool upper_only) {
    if (w.size() < least || w.size() > most) return false;
    for (unsigned char c : w) {
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
        if (upper_only && std::islower(c)) return false;
    }
    return true;
}

// Faults an empty or absolute folder, then splits the rest at each slash and faults on any "." or
// ".." step; "a//b/" gives the steps "a", "", "b" and "", and the empty steps pass.
void check_folder(const std::string &folder, const std::string &text) {
    if (folder.empty() || folder[0] == '/') fuzz::fault("a folder outside the board taken", text);
    size_t at = 0;
    // The loop runs while at equals the size so that a trailing slash still yields a final empty
    // step; substr at the string's end returns an empty string rather than throwing.
    while (at <= folder.size()) {
        size_t slash = folder.find('/', at);
        const std::string step = folder.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (step == ".." || step == ".") fuzz::fault("a folder that steps out taken", folder);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
}

template <class Fault>
std::vector<std::string> named(const std::vector<Fault> &faults, const std::string &file) {
    std::vector<std::string> out;
    for (const Fault &f : faults)
        out.push_back(f.line == 0 ? file + ": " + f.text : file + ":" + std::to_string(f.line) + ": " + f.text);
    return out;
}

void doors_file(const std::string &text) {
    std::vector<doors::DoorFault> faults;
    for (const doors::Door &d : doors::parse_doors(text, faults)) {
        if (!word(d.name, 1, 20, true)) fuzz::fault("a door's name out of bounds", d.name);
        if (d.description.size() > 60) fuzz::fault("a door's description too long", d.description);
        // The command's first word must exist and start with '/', so a bare program name or an
        // empty command is caught.
        if (d.command.empty() || d.command[0].empty() || d.command[0][0] != '/') fuzz::fault("a door without a full path", text);
        if (!d.key.empty() && !word(d.key, 1, 15, true)) fuzz::fault("a door's key out of bounds", d.key);
        if (d.credits < 0 || d.credits > 1000000) fuzz::fault("a door's credits out of range", text);
        if (d.time_limit_seconds < 0 || d.time_limit_seconds > 86400) fuzz::fault("a door's time limit out of range", text);
        if (!d.folder.empty()) check_folder(d.folder, text);
        // Writable folders are only accepted alongside a door folder; each writable one then goes
        // through the same step checks.
        if (!d.writable.empty() && d.folder.empty()) fuzz::fault("writable folders without a folder taken", text);
        for (const std::string &w : d.writable) check_folder(w, text);
    }
    // Doors and areas are checked entry by entry even when faults were reported, so every entry a
    // faulty file still yields must also keep these bounds.
    fuzz::check_fault_lines(named(faults, "DOORS.CFG"), "DOORS.CFG", text, {true, true});
}

void areas_file(const std::string &text) {
    std::vector<file_areas::AreaFault> faults;
    for (const file_areas::FileArea &a : file_areas::parse_file_areas(text, faults)) {
        if (!word(a.name, 1, 20, true)) fuzz::fault("an area's name out of bounds", a.name);
        check_folder(a.folder, text);
        if (a.description.size() > 60) fuzz::fault("an area's description too long", a.description);
        for (const std::string *k : {&a.list_key, &a.download_key, &a.upload_key})
            if (!k->empty() && !word(*k, 1, 15, true)) fuzz::fault("an area's key out of bounds", *k);
        if (a.cost < 0 || a.cost > 1000000) fuzz::fault("an area's cost out of range", text);
    }
    fuzz::check_fault_lines(named(faults, "FILEAREAS.CFG"), "FILEAREAS.CFG", text, {true, true});
}

void forums_file(const std::string &text) {
    std::vector<std::string> faults;
    const std::vector<forum_area> areas = parse_forum_config("FORUMS.CFG", text, faults);
    fuzz::check_fault_lines(faults, "FORUMS.CFG", text, {false, true});
    if (!faults.empty()) return;  // the areas count only when the file is sound
    for (const forum_area &a : areas) {
        if (a.name.empty() || a.name.size() > FORUM_NAME_MAX) fuzz::fault("a forum's name out of bounds", a.name);
        if (a.description.size() > FORUM_DESCRIPTION_MAX) fuzz::fault("a forum's description too long", a.description);
        if (a.moderator_key.empty()) fuzz::fault("a forum every caller moderates", text);
        if (a.min_length < 0 || a.max_length < 1 || a.min_length > a.max_length || a.max_length > FORUM_LENGTH_CAP)
            fuzz::fault("a forum's lengths out of range", text);
        // Each forum records the line it came from, and that line must lie between 1 and the
        // text's line count.
        if (a.line < 1 || a.line > static_cast<int>(fuzz::line_count(text))) fuzz::fault("a forum's line outside the file", text);
    }
}

void bulletins_file(const std::string &text) {
    std::vector<std::string> faults;
    const std::vector<bulletin> list = parse_bulletins(text, faults);
    std::vector<std::string> named_faults;
    // parse_bulletins reports faults as "line: text" with no file name, so the name is put in
    // front: "4: ..." becomes "BULLETINS.CFG:4: ...".
    for (const std::string &f : faults) named_faults.push_back("BULLETINS.CFG:" + f);
    fuzz::check_fault_lines(named_faults, "BULLETINS.CFG", text, {false, true});
    // A board can list at most 99 bulletins, so a longer list from any input is a fault.
    if (list.size() > 99) fuzz::fault("more bulletins than the list numbers", text);
    std::string again;
    for (const bulletin &b : list) {
        if (!word(b.screen, 1, 4096, false)) fuzz::fault("a bulletin's screen name out of bounds", b.screen);
        if (b.title.empty() || b.title.size() > 60) fuzz::fault("a bulletin's title out of bounds", b.title);
        for (unsigned char c : b.title)
            if (c < 0x20 || c == 0x7F) fuzz::fault("a control byte in a bulletin's title", b.title);
        // Each accepted bulletin is written back as its screen, a space and its title; the text is
        // parsed again below and must give no faults and the same screens and titles in the same
        // order.
        again += b.screen + " " + b.title + "\n";
    }
    std::vector<std::string> faults2;
    const std::vector<bulletin> list2 = parse_bulletins(again, faults2);
    bool same = faults2.empty() && list2.size() == list.size();
    for (size_t i = 0; same && i < list.size(); ++i) same = list2[i].screen == list[i].screen && list2[i].title == list[i].title;
    if (!same) fuzz::fault("bulletins written out read back otherwise", again);
}

}  // namespace

// The first byte picks the parser by its value mod 4 and the remaining bytes are the text; 0x05
// gives 1, FILEAREAS.CFG, and 0x07 gives 3, the bulletins. Empty input has no selector byte and is
// skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: doors_file(text); break;
    case 1: areas_file(text); break;
    case 2: forums_file(text); break;
    default: bulletins_file(text); break;
    }
    return 0;
}
