// The first page of the mail list (M at the host's menu) for a mailbox of
// 10 000 mails, against the same for a mailbox of 10 mails, in one run on
// the test driver (a BBS in the process, its files on the disk). Also shows
// what reading the whole mailbox costs, as the list did before it paged.
//
//   mail_list_bench [mails]        (default 10000)
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "data/datafile.h"
#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

constexpr int kRounds = 50;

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
            if (!store_mail("Flooder", "Sysop", "Message " + std::to_string(i), std::string(200, 'x'), 0)) {
                fprintf(stderr, "mail_list_bench: %s\n", data_error().c_str());
                exit(1);
            }
    }
    int n = bbs.log_on("Sysop", "secret0");
    bbs.take_output(n);
    Figures f;
    double total = 0;
    for (int r = 0; r < kRounds; ++r) {
        total += ms_for([&] { bbs.type(n, "m"); });
        std::string page = bbs.take_output(n);
        if (page.find("Read which") == std::string::npos) {
            fprintf(stderr, "mail_list_bench: no page shown: %s\n", page.c_str());
            exit(1);
        }
        f.page_bytes = page.size();
        bbs.type(n, "q");
        bbs.take_output(n);
    }
    f.first_page_ms = total / kRounds;
    size_t read = 0;
    f.whole_box_ms = ms_for([&] { read = mail_for("Sysop").size(); });
    if (read != static_cast<size_t>(mails)) exit(1);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    int mails = argc > 1 ? atoi(argv[1]) : 10000;
    if (mails < 10) mails = 10;
    Figures small = measure(10);
    Figures big = measure(mails);
    printf("mailbox   first page (mean of %d)   page bytes   whole mailbox read\n", kRounds);
    printf("%7d   %10.3f ms              %6zu       %10.3f ms\n", 10, small.first_page_ms, small.page_bytes,
           small.whole_box_ms);
    printf("%7d   %10.3f ms              %6zu       %10.3f ms\n", mails, big.first_page_ms, big.page_bytes,
           big.whole_box_ms);
    printf("first page, %d mails against 10: %.2f times\n", mails, big.first_page_ms / small.first_page_ms);
    return 0;
}
