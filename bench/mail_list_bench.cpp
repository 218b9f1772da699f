// The first page of the mail list (M at the host's menu) for a mailbox of
// 10 000 mails, against the same for a mailbox of 10 mails, in one run on
// the test driver (a BBS in the process, its files on the disk). Also shows
// what reading the whole mailbox costs, as the list did before it paged.
//
//   mail_list_bench [--rounds N] [mails]        (default 10000 mails, 50 rounds)
//   mail_list_bench --smoke                      200 mails, 5 rounds, for the tests
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "data/datafile.h"
#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

int g_rounds = 50;

// A failure of the run: said on the way out, with the test driver shut down
// in order on the way.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double ms_for(const std::function<void()> &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double first_page_ms = 0;  // M until the page and its prompt are out, mean of kRounds
    double whole_box_ms = 0;   // every mail read, text and all
    size_t page_bytes = 0;
};

Figures measure(int mails) {
    Bbs bbs;
    bbs.add_user("Sysop", "secret0", "SYSOP");
    {
        CallTransaction t;
        for (int i = 1; i <= mails; ++i)
            if (!store_mail("Flooder", "Sysop", "Message " + std::to_string(i), std::string(200, 'x'), 0))
                throw Failure("cannot store mail " + std::to_string(i) + ": " + data_error());
    }
    int n = bbs.log_on("Sysop", "secret0");
    bbs.take_output(n);
    Figures f;
    double total = 0;
    for (int r = 0; r < g_rounds; ++r) {
        total += ms_for([&] { bbs.type(n, "m"); });
        std::string page = bbs.take_output(n);
        // The first page: the oldest mail, then the list's prompt.
        if (page.find("Message 1 ") == std::string::npos || page.find("Number to read") == std::string::npos)
            throw Failure("no first page of the mail list shown for M; the caller saw:\n" + page);
        f.page_bytes = page.size();
        bbs.type(n, "q");
        bbs.take_output(n);
    }
    f.first_page_ms = total / g_rounds;
    size_t read = 0;
    f.whole_box_ms = ms_for([&] { read = mail_for("Sysop").size(); });
    if (read != static_cast<size_t>(mails))
        throw Failure("the mailbox holds " + std::to_string(read) + " mails, " + std::to_string(mails) + " were sent");
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    int mails = 10000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") {
            mails = 200;
            g_rounds = 5;
        } else if (a == "--rounds" && i + 1 < argc) {
            g_rounds = atoi(argv[++i]);
        } else {
            mails = atoi(a.c_str());
            if (mails <= 0) {
                fprintf(stderr, "usage: mail_list_bench [--smoke] [--rounds N] [mails]\n");
                return 2;
            }
        }
    }
    if (mails < 10) mails = 10;
    if (g_rounds < 1) g_rounds = 1;
    Figures small, big;
    try {
        small = measure(10);
        big = measure(mails);
    } catch (const std::exception &e) {
        fprintf(stderr, "mail_list_bench: %s\n", e.what());
        return 1;
    }
    printf("mailbox   first page (mean of %d)   page bytes   whole mailbox read\n", g_rounds);
    printf("%7d   %10.3f ms              %6zu       %10.3f ms\n", 10, small.first_page_ms, small.page_bytes,
           small.whole_box_ms);
    printf("%7d   %10.3f ms              %6zu       %10.3f ms\n", mails, big.first_page_ms, big.page_bytes,
           big.whole_box_ms);
    printf("first page, %d mails against 10: %.2f times\n", mails, big.first_page_ms / small.first_page_ms);
    return 0;
}
