// Feedback on the test driver: the menu, the editor, the receipt question,
// and the mail that reaches the addressee, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "driver.h"
#include "feedback.h"
#include "config/message_blocks.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

// The exact text editor_done prints after a saved text. The tests compare it byte for byte, so it
// must match RECEIPT_QUESTION in feedback.cpp.
const std::string kQuestion = "\nDo you want a return receipt when the message is read? (Y/N) ";

// Options 2 and 4 of KRVFBK.MCV are FEEDBACK_KEY and FEEDBACK_RECIPIENT, so only holders of the
// USER key may write. The default 8192-byte output buffer lets send_feedback keep 8192 - 385 =
// 7807 characters, more than the editor's 1920, so no text is cut unless a fixture passes a
// smaller buffer.
BbsOptions feedback_bbs(const std::string &recipient = "\"Sysop\"", int output_buffer = 8192) {
    BbsOptions o;
    o.plugins = {"KRVFBK"};
    o.options["KRVFBK.MCV"] = {{2, "\"USER\""}, {4, recipient}};
    o.output_buffer = output_buffer;
    return o;
}

// The header Feedback must build: zero but for the four fields it fills.
mail_header expected_header(const char *from, const char *to, const char *subject, uint32_t flags) {
    // Both this header and the one send_feedback builds start from a memset, so every byte past
    // each terminator is zero on both sides and a whole-struct compare is meaningful.
    mail_header h;
    std::memset(&h, 0, sizeof h);
    std::strcpy(h.from_name, from);
    std::strcpy(h.to_name, to);
    std::strcpy(h.subject, subject);
    h.mail_flags = flags;
    return h;
}

void expect_same_bytes(const mail_header &got, const mail_header &want) {
    // memcmp covers the whole struct, so a stray byte in any unfilled field fails. The streamed
    // fields only make the failure readable.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << "from '" << got.from_name << "' to '" << got.to_name << "' subject '" << got.subject << "' flags "
        << got.mail_flags;
}

class Feedback : public ::testing::Test {
protected:
    // Subclasses pass their own options here. Member's class USER holds the configured key,
    // Guest's class DEMO does not, and Sysop holds every key.
    explicit Feedback(BbsOptions options = feedback_bbs()) : bbs(std::move(options)) {
        bbs.add_user("Sysop", "secret0", "SYSOP");
        bbs.add_user("Member", "secret1", "USER");
        bbs.add_user("Guest", "secret2", "DEMO");
        module_number = findmod("Feedback");
    }
    // Signs the user on and takes him into Feedback (the menu's only module).
    int enter(const std::string &user_id, const std::string &password, std::string *shown = nullptr) {
        // Log-on output is thrown away, so the caller only sees what typing "1" (entering
        // Feedback) produced.
        int n = bbs.log_on(user_id, password);
        bbs.take_output(n);
        bbs.type(n, "1");
        std::string out = bbs.take_output(n);
        if (shown) *shown = out;
        return n;
    }
    std::string say(int n, const std::string &text) {
        bbs.type(n, text);
        return bbs.take_output(n);
    }
    // From the menu, through the editor, to the receipt question.
    std::string write(int n, const std::string &topic, const std::vector<std::string> &lines,
                      const std::string &end = "/s") {
        say(n, "f");
        say(n, topic);
        for (const std::string &l : lines) say(n, l);
        return say(n, end);
    }
    // A current_module of 0 means the caller has left Feedback and is at the host's main menu.
    bool at_menu(int n) { return bbs.line(n).session.current_module == 0; }
    int32_t substate(int n) { return bbs.line(n).session.module_substate; }
    Bbs bbs;
    int module_number = -1;
};

// These slots must match the descriptor in feedback.cpp. The caller without the key gets message 7
// with his class name, and input_routine's 0 returns him to the main menu.
TEST_F(Feedback, RegistersWithItsSlotsAndTurnsAwayCallersWithoutTheKey) {
    ASSERT_GT(module_number, 0);
    EXPECT_EQ(module[module_number]->logon_routine, nullptr);
    EXPECT_EQ(module[module_number]->status_routine, dfsthn);
    EXPECT_EQ(module[module_number]->hangup_routine, nullptr);
    EXPECT_NE(module[module_number]->shutdown_routine, nullptr);

    std::string shown;
    int guest = enter("Guest", "secret2", &shown);
    EXPECT_EQ(shown.rfind("<7|DEMO>", 0), 0u) << shown;  // the caller's class, then the main menu
    EXPECT_NE(shown.find("Main menu"), std::string::npos);
    EXPECT_TRUE(at_menu(guest));
    EXPECT_EQ(message_selection_depth(), 0u);
}

TEST_F(Feedback, TheMenuAnswersEachChoice) {
    std::string shown;
    int n = enter("Member", "secret1", &shown);
    // Entering shows the intro (6) and the menu (9) and moves to FEEDBACK_AT_MENU. Each case below
    // keeps that substate: only '?' repeats the intro, and any other first character that is not F
    // or X gets the menu alone.
    EXPECT_EQ(shown, "<6><9>");
    EXPECT_EQ(substate(n), FEEDBACK_AT_MENU);
    struct Case {
        const char *typed, *shown;
    } cases[] = {{"?", "<6><9>"}, {"q", "<9>"}, {"", "<9>"}, {"help me", "<9>"}, {"  ?  ", "<6><9>"}};
    for (const Case &c : cases) {
        EXPECT_EQ(say(n, c.typed), c.shown) << "'" << c.typed << "'";
        EXPECT_EQ(substate(n), FEEDBACK_AT_MENU);
    }
    // Two words, so the early "X alone" exit in input_routine does not apply. menu_choice reads
    // the X instead, sets FEEDBACK_ENTERING, and the routine returns 0.
    say(n, "x now");  // X as the menu choice, with more words after it
    EXPECT_TRUE(at_menu(n));
    // A single "X" leaves through the early return, before the substate is looked at.
    n = enter("Sysop", "secret0");  // the SYSOP key holds every key
    say(n, "X");
    EXPECT_TRUE(at_menu(n));
    EXPECT_TRUE(bbs.sent_mail.empty());
    EXPECT_EQ(message_selection_depth(), 0u);
}

// "y" and "No" are both accepted by cncyesno. Each pass signs on afresh and hangs up, so the two
// mails land in Sysop's box in order.
TEST_F(Feedback, AWrittenMessageReachesTheAddresseeWithOrWithoutAReceipt) {
    struct Case {
        const char *answer;
        uint32_t flags;
    } cases[] = {{"y", MAIL_RETURN_RECEIPT}, {"No", 0}};
    for (const Case &c : cases) {
        bbs.sent_mail.clear();
        int n = enter("Member", "secret1");
        std::string asked = write(n, "Broken link", {"The link on page two", "goes nowhere."});
        EXPECT_EQ(asked, kQuestion);
        // editor_done set the module back, so the caller is still in Feedback while the question
        // is open.
        EXPECT_EQ(bbs.line(n).session.current_module, module_number);
        // receipt_answer returns -1 here and leaves the substate at FEEDBACK_RECEIPT, so only
        // message 10 is shown and nothing is handed to the mail library.
        EXPECT_EQ(say(n, "maybe"), "<10>");  // asked again without the question itself
        EXPECT_TRUE(bbs.sent_mail.empty());
        std::string sent = say(n, c.answer);
        EXPECT_EQ(sent.rfind("<8|Member>", 0), 0u) << sent;
        EXPECT_TRUE(at_menu(n));
        ASSERT_EQ(bbs.sent_mail.size(), 1u) << c.answer;
        expect_same_bytes(bbs.sent_mail[0].header, expected_header("Member", "Sysop", "Broken link", c.flags));
        // Each editor line arrives ending in a newline, the last one included.
        EXPECT_EQ(bbs.sent_mail[0].text, "The link on page two\ngoes nowhere.\n");
        bbs.hang_up(n);
    }
    std::vector<Mail> box = bbs.mail_to("Sysop");
    ASSERT_EQ(box.size(), 2u);
    EXPECT_EQ(box[0].from, "Member");
    EXPECT_EQ(box[0].subject, "Broken link");
    EXPECT_EQ(box[0].flags, MAIL_RETURN_RECEIPT);
    EXPECT_EQ(box[1].flags, 0u);
    EXPECT_EQ(message_selection_depth(), 0u);
}

TEST_F(Feedback, XAloneLeavesWhileTheQuestionIsOpenAndSendsNothing) {
    int n = enter("Member", "secret1");
    write(n, "Topic", {"text"});
    // The early "X alone" return applies in any substate, so the open question is dropped without
    // send_feedback being called.
    say(n, "x");
    EXPECT_TRUE(at_menu(n));
    EXPECT_TRUE(bbs.sent_mail.empty());
    EXPECT_TRUE(bbs.mail_to("Sysop").empty());
}

// An abandoned text is never sent: the caller is told, and is back at the
// menu rather than at a question nobody asked; a Y or N typed there sends
// nothing, and the next visit starts afresh.
TEST_F(Feedback, AnAbandonedTextIsNeverSentAndTheCallerIsBackAtTheMenu) {
    int n = enter("Member", "secret1");
    // "/a" abandons the text. editor_done returns 0 for anything but EDITOR_SAVED, so the caller
    // drops to the main menu and no question is printed.
    std::string after = write(n, "Second thoughts", {"never mind"}, "/a");
    EXPECT_EQ(after.find("receipt"), std::string::npos) << after;
    EXPECT_NE(after.find("abandoned"), std::string::npos) << after;
    EXPECT_TRUE(at_menu(n));
    for (const char *answer : {"y", "n"}) say(n, answer);
    EXPECT_TRUE(bbs.sent_mail.empty());
    EXPECT_TRUE(bbs.mail_to("Sysop").empty());
    // Re-entering shows the intro and menu again. This requires that the FEEDBACK_RECEIPT substate
    // left by start_editor does not carry into the next visit.
    std::string again = say(n, "1");
    EXPECT_NE(again.find("<6><9>"), std::string::npos) << again;
    EXPECT_EQ(substate(n), FEEDBACK_AT_MENU);
}

class SmallOutputBuffer : public Feedback {
protected:
    // A 1024-byte output buffer leaves 1024 - 385 = 639 characters for the mail text.
    SmallOutputBuffer() : Feedback(feedback_bbs("\"Sysop\"", 1024)) {}
};

// Lines of at most 100 characters, the line ends included, that add up to
// `length` characters.
std::vector<std::string> text_of_length(int length) {
    // Each line holds min(left, 100) - 1 letters, and the editor adds its newline. For 250 that
    // gives 99, 99 and 49 letters, which is 100 + 100 + 50 with the newlines.
    std::vector<std::string> lines;
    for (int left = length; left > 0; left -= 100) lines.push_back(std::string(std::min(left, 100) - 1, 'a'));
    return lines;
}

TEST_F(SmallOutputBuffer, ATextTooLongForTheOutputBufferIsCut) {
    // The cases are: exactly 639 is sent whole, 640 loses its last character, and 1920 (the most
    // the editor holds) is cut to 639. A cut can fall mid-line, leaving no final newline.
    const int keep = 1024 - 385;
    struct Case {
        int written, sent;
    } cases[] = {{keep, keep}, {keep + 1, keep}, {1920, keep}};
    for (const Case &c : cases) {
        bbs.sent_mail.clear();
        int n = enter("Member", "secret1");
        write(n, "Long", text_of_length(c.written));
        say(n, "y");
        ASSERT_EQ(bbs.sent_mail.size(), 1u);
        std::string expected;
        for (const std::string &l : text_of_length(c.written)) expected += l + "\n";
        // This checks the helper itself, so a wrong expectation is not mistaken for a cut.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.written));
        EXPECT_EQ(bbs.sent_mail[0].text, expected.substr(0, c.sent)) << c.written;
        bbs.hang_up(n);
    }
}

TEST_F(Feedback, AFullEditorTextIsSentWhole) {
    int n = enter("Member", "secret1");
    // 1920 characters fill the editor's 1921-byte buffer with its terminator. send_feedback writes
    // '\0' at index 1920, which removes nothing, and 7807 > 1920, so nothing is cut.
    write(n, "Long", text_of_length(FEEDBACK_TEXT_SIZE - 1));
    say(n, "n");
    ASSERT_EQ(bbs.sent_mail.size(), 1u);
    EXPECT_EQ(bbs.sent_mail[0].text.size(), static_cast<size_t>(FEEDBACK_TEXT_SIZE - 1));
}

class NoAddressee : public Feedback {
protected:
    // An empty recipient makes simpsnd refuse the message.
    NoAddressee() : Feedback(feedback_bbs("\"\"")) {}
};

TEST_F(NoAddressee, AMessageTheMailStoreRefusesIsKeptAndNotCalledSent) {
    int n = enter("Member", "secret1");
    write(n, "Lost?", {"keep me"});
    // On a refusal the substate goes back to FEEDBACK_RECEIPT, the audit records an empty To:, and
    // message 11 is shown instead of 8.
    EXPECT_EQ(say(n, "y"), "<11>");
    EXPECT_EQ(substate(n), FEEDBACK_RECEIPT);
    ASSERT_FALSE(bbs.audit.empty());
    EXPECT_EQ(bbs.audit.back().summary, "KRV Feedback NOT SENT");
    EXPECT_EQ(bbs.audit.back().detail, "User-ID: Member, To: ");
    EXPECT_EQ(say(n, "n"), "<11>");  // each answer tries again, with the same text
    // sent_mail records every hand-off to the mail library, refused ones included. Two entries
    // therefore mean the retry reused the same kept text.
    ASSERT_EQ(bbs.sent_mail.size(), 2u);
    EXPECT_EQ(bbs.sent_mail[1].text, "keep me\n");
    say(n, "x");
    EXPECT_TRUE(at_menu(n));
    EXPECT_EQ(message_selection_depth(), 0u);
}

}  // namespace

namespace {

class Flood : public Feedback {
protected:
    Flood() : Feedback(flood_bbs()) {}
    // The limits are 3 mails a minute and 5 a day, with a mailbox limit of 100 that these tests
    // never reach.
    static BbsOptions flood_bbs() {
        BbsOptions o = feedback_bbs();
        o.settings = {{"MAIL_PER_MINUTE", "3"}, {"MAIL_PER_DAY", "5"}, {"MAILBOX_LIMIT", "100"}};
        return o;
    }
    // From the host's menu into Feedback, a message written, no receipt.
    std::string send(int n, const std::string &topic, const std::string &line) {
        say(n, "1");
        write(n, topic, {line});
        return say(n, "n");
    }
};

TEST_F(Flood, ASenderIsLimitedPerMinuteAndPerDayAndKeepsHisText) {
    int n = bbs.log_on("Member", "secret1");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(send(n, "Flood " + std::to_string(i), "again").rfind("<8|Member>", 0), 0u) << i;
    // The fourth mail in one minute is refused. Its text stays in the area, and the caller waits
    // at the question to try again.
    std::string refused = send(n, "Flood 4", "one too many");
    EXPECT_NE(refused.find("sent 3 mails in this minute"), std::string::npos) << refused;
    EXPECT_NE(refused.find("<11>"), std::string::npos) << refused;
    EXPECT_EQ(substate(n), FEEDBACK_RECEIPT);  // the text is kept for another try
    EXPECT_NE(say(n, "n").find("<11>"), std::string::npos);
    EXPECT_EQ(bbs.mail_to("Sysop").size(), 3u);
    // Two refusals within the minute produce a single audit entry.
    EXPECT_EQ(details(bbs, "MAIL REFUSED").size(), 1u);  // audited once in the minute

    bbs.advance(60);
    // After 60 seconds the per-minute count allows the kept text through. The held-back refusal is
    // then audited as a summary ("1 more like this one").
    EXPECT_EQ(say(n, "n").rfind("<8|Member>", 0), 0u);  // the same text goes through
    std::vector<Mail> box = bbs.mail_to("Sysop");
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box[3].body, "one too many\n");
    std::vector<std::string> audited = details(bbs, "MAIL REFUSED");
    ASSERT_EQ(audited.size(), 2u);  // the one held back, counted once the minute was over
    EXPECT_NE(audited[1].find("1 more like this one"), std::string::npos) << audited[1];

    EXPECT_EQ(send(n, "Flood 5", "five").rfind("<8|Member>", 0), 0u);
    bbs.advance(60);
    // Mails 1 to 3, "one too many" and Flood 5 make five today, so the day limit refuses the sixth
    // even in a new minute.
    refused = send(n, "Flood 6", "six");
    EXPECT_NE(refused.find("sent 5 mails today"), std::string::npos) << refused;
    EXPECT_EQ(bbs.mail_to("Sysop").size(), 5u);

    // The Sysop reads his mail all the while.
    int s = bbs.log_on("Sysop", "secret0");
    bbs.take_output(s);
    EXPECT_NE(say(s, "m").find("Flood 5"), std::string::npos);
    // Message 4 in Sysop's box is the text that was refused once and sent on retry.
    EXPECT_NE(say(s, "4").find("one too many"), std::string::npos);
}

class FullMailbox : public Flood {
protected:
    // The host is restarted with its own WGSERV.CFG: 100 mails a minute keeps the rate limit out
    // of the way, and a mailbox limit of 2 is reached after two notes.
    FullMailbox() {
        bbs.stop();
        write_file(bbs.directory() + "/WGSERV.CFG", "DLL=KRVFBK\nLINES=4\nMAIL_PER_MINUTE=100\nMAILBOX_LIMIT=2\n");
        bbs.start();
    }
};

TEST_F(FullMailbox, NewMailToAFullMailboxIsRefusedUntilItsOwnerDeletesSome) {
    int n = bbs.log_on("Member", "secret1");
    for (int i = 1; i <= 2; ++i) send(n, "Note " + std::to_string(i), "text");
    std::string refused = send(n, "Note 3", "third");
    EXPECT_NE(refused.find("The mailbox of Sysop is full"), std::string::npos) << refused;
    EXPECT_NE(refused.find("<11>"), std::string::npos) << refused;
    ASSERT_FALSE(details(bbs, "MAIL REFUSED").empty());

    int s = bbs.log_on("Sysop", "secret0");
    bbs.take_output(s);
    say(s, "m");
    // Deleting one of Sysop's two mails frees room, so the caller's next answer sends the kept
    // third note.
    EXPECT_NE(say(s, "d 1").find("Deleted"), std::string::npos);
    EXPECT_EQ(say(n, "n").rfind("<8|Member>", 0), 0u);
    EXPECT_EQ(bbs.mail_to("Sysop").back().body, "third\n");
}

}  // namespace
