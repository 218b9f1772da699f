// The host's line editor (bgnedt): a topic, then lines until /S saves the
// text or /A abandons it; then the plug-in's completion routine.
#include <cstring>

#include "road.h"

namespace bbs {

void host_bgnedt(int text_size, char *text, int topic_size, char *topic, editor_done_t done, int) {
    Line *line = line_at(usrnum);
    if (line == nullptr || text == nullptr || text_size <= 0) return;
    line->editor = EditorJob{text_size, text, topic_size, topic, done, {}};
    line->road = topic != nullptr && topic_size > 0 ? Road::EditorTopic : Road::EditorText;
    if (line->road == Road::EditorTopic)
        prf("\nTopic: ");
    else
        prf("\nEnter your text. A line with /S alone saves it, /A abandons it.\n");
    outprf(usrnum);
}

namespace {

void editor_finish(int n, bool saved) {
    Line &line = *line_at(n);
    EditorJob job = line.editor;
    line.editor = EditorJob{};
    if (saved)
        stlcpy(job.text, job.body.c_str(), job.text_size);
    else
        job.text[0] = '\0';  // nothing of an abandoned text is kept
    line.road = Road::InModule;
    if (job.done != nullptr) plugin_call(n, [&] { job.done(saved ? EDITOR_SAVED : EDITOR_ABORTED); });
    if (line.road == Road::InModule && line.session.current_module <= 0) {
        line.road = Road::Menu;
        show_menu(n);
    }
}

}  // namespace

void editor_input(int n, std::string_view text) {
    Line &line = *line_at(n);
    EditorJob &job = line.editor;
    if (line.road == Road::EditorTopic) {
        stlcpy(job.topic, std::string(text).c_str(), job.topic_size);
        line.road = Road::EditorText;
        say(n, "Enter your text. A line with /S alone saves it, /A abandons it.\n");
        return;
    }
    std::string word = trimmed(text);
    if (sameas(word.c_str(), "/S")) return editor_finish(n, true);
    if (sameas(word.c_str(), "/A")) return editor_finish(n, false);
    size_t room = static_cast<size_t>(job.text_size - 1);
    if (job.body.size() + text.size() + 1 > room) {
        say(n, "(The text is full: /S saves it, /A abandons it.)\n");
        return;
    }
    job.body.append(text);
    job.body.push_back('\n');
}

}  // namespace bbs
