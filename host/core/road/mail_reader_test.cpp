// Reading mail from the host's menu, on the test driver: the list, a
// receipt sent once, deleting, and a sender's controls shown as text.
#include <gtest/gtest.h>

#include <cstring>

#include "data/datafile.h"
#include "callers.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST_F(Callers, MailIsListedReadWithAReceiptAndDeleted) {
    mail_header h{};
    stlcpy(h.from_name, "Root", sizeof h.from_name);
    stlcpy(h.to_name, "Alice", sizeof h.to_name);
    stlcpy(h.subject, "Hello", sizeof h.subject);
    h.mail_flags = MAIL_RETURN_RECEIPT;
    {
        CallTransaction t;
        ASSERT_EQ(simpsnd(&h, "Line one\n", ""), 1);
    }
    ASSERT_EQ(bbs.sent_mail.size(), 1u);  // the driver sees the header as it was handed over
    EXPECT_EQ(std::memcmp(&bbs.sent_mail[0].header, &h, sizeof h), 0);
    EXPECT_EQ(bbs.sent_mail[0].text, "Line one\n");
    int n = bbs.log_on("Alice", "secret1");
    EXPECT_NE(bbs.take_output(n).find("1 unread mail"), std::string::npos);
    bbs.type(n, "m");
    bbs.type(n, "1");
    std::string out = bbs.take_output(n);
    EXPECT_NE(out.find("Subject: Hello"), std::string::npos);
    EXPECT_NE(out.find("Line one"), std::string::npos);
    std::vector<Mail> receipts = bbs.mail_to("Root");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_NE(receipts[0].body.find("Alice read your message"), std::string::npos);
    bbs.type(n, "1");  // read again: no second receipt
    EXPECT_EQ(bbs.mail_to("Root").size(), 1u);
    bbs.type(n, "d 1");
    EXPECT_TRUE(bbs.mail_to("Alice").empty());
}

// What a sender typed (or an old record holds) reaches the reader's screen
// with its controls shown as text; his line ends stay line ends.
TEST_F(Callers, TheMailScreenShowsASendersControlsAsText) {
    mail_header h{};
    stlcpy(h.from_name, "Ev\x1b[2Jil", sizeof h.from_name);
    stlcpy(h.to_name, "Alice", sizeof h.to_name);
    stlcpy(h.subject, "Hi\xc2\x9b" "31m", sizeof h.subject);
    {
        CallTransaction t;
        ASSERT_EQ(simpsnd(&h, "one\x9b" "5i\ntwo\x07\n", ""), 1);
    }
    int n = bbs.log_on("Alice", "secret1");
    bbs.type(n, "m");
    std::string list = bbs.take_output(n);
    EXPECT_NE(list.find("Ev\\x1b[2Jil"), std::string::npos) << list;
    bbs.type(n, "1");
    std::string out = list + bbs.take_output(n);
    EXPECT_NE(out.find("From:    Ev\\x1b[2Jil\nTo:      Alice\nSubject: Hi\\u009b31m\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n\none\\x9b5i\ntwo\\x07\n"), std::string::npos) << out;
    for (const char *raw : {"\x1b", "\x9b", "\x07"}) EXPECT_EQ(out.find(raw), std::string::npos) << out;
}

TEST_F(Callers, AReplyGoesToTheSenderWithReAndTheQuoteAndTellsHimOnLine) {
    int root = bbs.log_on("Root", "secret2");
    int alice = bbs.log_on("Alice", "secret1");
    bbs.type(alice, "m");
    bbs.type(alice, "w");
    bbs.type(alice, "Root");
    bbs.type(alice, "Lunch");
    bbs.type(alice, "Noon?");
    bbs.type(root, "m");  // Root's list is open when it comes
    bbs.take_output(root);
    bbs.type(alice, "/s");
    std::string told = bbs.take_output(root);
    EXPECT_NE(told.find("New mail from Alice"), std::string::npos) << told;
    EXPECT_NE(told.find("Lunch"), std::string::npos) << "the open list is shown again: " << told;

    // Answered by number, then as the mail last read with R alone; the
    // subject gets one "Re: ", however often it is answered.
    for (const char *how : {"r 1", "r"}) {
        if (std::string(how) == "r") bbs.type(root, "1");
        bbs.type(root, how);
        bbs.type(root, "Yes.");
        bbs.type(root, "/s");
    }
    std::vector<Mail> answers = bbs.mail_to("Alice");
    ASSERT_EQ(answers.size(), 2u);
    for (const Mail &m : answers) {
        EXPECT_EQ(m.from, "Root");
        EXPECT_EQ(m.subject, "Re: Lunch");
        EXPECT_EQ(m.body, "> Noon?\nYes.\n");
    }
    bbs.type(alice, "1");
    bbs.type(alice, "r");
    bbs.type(alice, "/s");
    EXPECT_EQ(bbs.mail_to("Root").back().subject, "Re: Lunch");
    EXPECT_EQ(bbs.mail_to("Root").back().body, "> > Noon?\n> Yes.\n");
}

TEST_F(Callers, AReplyNeedsAMailWhoseSenderHasAMailbox) {
    mail_header h{};
    stlcpy(h.from_name, "System", sizeof h.from_name);
    stlcpy(h.to_name, "Alice", sizeof h.to_name);
    stlcpy(h.subject, "Notice", sizeof h.subject);
    {
        CallTransaction t;
        ASSERT_EQ(simpsnd(&h, "Hi\n", ""), 1);
    }
    int n = bbs.log_on("Alice", "secret1");
    bbs.type(n, "m");
    for (const auto &[typed, answer] : std::vector<std::pair<std::string, std::string>>{
             {"r", "Type R and the number"}, {"r 9", "No such mail"}, {"r x", "No such mail"},
             {"r 1", "cannot be answered"}}) {
        bbs.take_output(n);
        bbs.type(n, typed);
        std::string out = bbs.take_output(n);
        EXPECT_NE(out.find(answer), std::string::npos) << typed << ": " << out;
        EXPECT_NE(out.find("Number to read"), std::string::npos) << typed << ": back at the list";
    }
}

}  // namespace
