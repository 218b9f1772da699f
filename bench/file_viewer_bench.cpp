// The File Viewer's search driven by the host's polling, against the same
// work done in a plain loop, in the same run; and with --telnet, the same
// search by callers of a real bbshost over loopback, against the host's
// polling in this process.
//
// A text of 2 MB without the search word is viewed on an 80 x 24 screen
// (pages of 78 x 21) and searched forward from the first page: the search
// reads, formats and scans page after page until the page table is full at
// page 1100, one step per polling call. The plain loop reads, formats and
// scans the same 1100 pages with the same code and no host around it. Both
// must end on the same page at the same offset.
//
//   file_viewer_bench [ROUNDS]     (default 5; the median of each is shown)
//   file_viewer_bench --telnet [--rounds N] [--searches N] [--trips N] [--timeout S] [--keep]
//
// With --telnet, bbshost (the File Viewer and the test plug-in KRVTSTA) serves
// a fresh BBS holding the same text, and callers signed up as new users:
//  1. one caller runs the search ROUNDS times: the time from sending the
//     direction (the search command) to the prompt under the last page,
//     against the median of the same search through the host's polling in
//     this process;
//  2. a witness at the menu types the test plug-in's global command in a
//     closed loop, alone: its round trips' p50 and p99;
//  3. 4, then 16 callers run the search SEARCHES times each, all at once,
//     while the witness goes on: each search's time, and the witness's p99
//     against its p99 alone;
//  4. one caller opens a one-line file, then a sparse file of 8 GB, OPENS
//     times each (to its first page, then back to the menu) while the
//     witness goes on: each open's time, and the witness's p99 against its
//     p99 alone and against its p99 beside the one-line file's opens (the
//     viewer guesses the character set from the file's start: no open reads
//     the file through, so the size should cost the witness nothing).
// Every page the callers end on is checked against the page the search in
// this process ended on. The host's count of its polling rounds and of its
// waits for the network is printed as it stops.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "driver.h"
#include "file_viewer.h"
#include "page.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kWord = "quagga";  // never in the text
constexpr size_t kTextSize = 2 * 1024 * 1024;

size_t characters(const std::string &text) {
    size_t n = 0;
    for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

// A reproducible text of plain lines of 40 to 76 characters; with `utf8`,
// a third of its words are words of several bytes a character (accented
// letters, a double line), and it is cut to the same size in bytes.
std::string make_text(bool utf8 = false) {
    static const char *vocabulary[] = {
        "the", "board", "caller", "line", "file", "page", "viewer", "search", "modem", "night", "message", "reply",
        "sysop", "mail", "gate", "game", "upload", "download", "credit", "menu", "prompt", "screen", "word",
        "number", "list", "news", "rules", "member", "guest", "class", "key", "time", "day", "week", "month",
        "call", "back", "later", "early", "quiet", "busy", "free", "fast", "slow", "text", "end.", "(note)",
        "one,", "two;", "three", "and", "or", "but", "with", "from", "into", "over", "under", "again",
        // the UTF-8 words
        "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9l\xC3\xA8ve", "na\xC3\xAFve", "se\xC3\xB1or", "\xC3\xBC" "ber",
        "Stra\xC3\x9F" "e", "cr\xC3\xA8me", "d\xC3\xA9j\xC3\xA0", "\xC3\x89T\xC3\x89", "gar\xC3\xA7on,",
        "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90", "r\xC3\xA9sum\xC3\xA9", "fa\xC3\xA7" "ade",
        "\xC3\xA0", "b\xC3\xA2t\xC3\xA9", "m\xC3\xA4" "dchen", "\xC3\xB6l", "\xC2\xBD", "co\xC3\xBB" "t",
        "\xC3\xA9" "cole", "pi\xC3\xB1" "ata", "\xC3\xA9" "clair", "s\xC3\xBBr", "\xE2\x95\x94\xE2\x95\x97",
        "\xC3\xA2me", "\xC3\xAEle", "f\xC3\xAAte", "no\xC3\xABl",
    };
    const size_t plain_words = 59;
    const size_t words = utf8 ? sizeof vocabulary / sizeof vocabulary[0] : plain_words;
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    std::string text, line;
    text.reserve(kTextSize + 400);
    while (text.size() < kTextSize) {
        size_t target = 40 + next() % 37;
        line.clear();
        while (characters(line) < target) {
            const char *w = vocabulary[next() % words];
            if (characters(line) + 1 + characters(w) > 76) break;
            if (!line.empty()) line += ' ';
            line += w;
        }
        text += line + "\n";
    }
    if (utf8) {
        // The same size as the plain text, cut between characters.
        size_t size = make_text(false).size();
        while ((static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
        text.resize(size);
    }
    return text;
}

view_state &view_of(Bbs &bbs, int n) { return *reinterpret_cast<view_state *>(bbs.line(n).vda.data()); }

// The CPU time of this thread: on a machine shared with other work it
// counts the search's own work, where the clock on the wall counts the
// others' too.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Result {
    double seconds;
    uint32_t page_index;
    uint32_t offset;
    std::string page;  // the formatted text of the page the search ended on
    double cpu_seconds = 0;
};

// One search through the host: the viewer opened on the first page, the
// word and the direction typed, then polling until the page is shown.
Result hosted_search(Bbs &bbs, int n, const char *file = "files/BIG.TXT") {
    bbs.type(n, "1");
    bbs.type(n, file);
    bbs.poll(1 << 30);
    bbs.type(n, "k");
    bbs.type(n, kWord);
    bbs.take_output(n);
    auto start = Clock::now();
    double cpu = thread_cpu_seconds();
    bbs.type(n, "f");
    bbs.poll(1 << 30);
    cpu = thread_cpu_seconds() - cpu;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    view_state &v = view_of(bbs, n);
    Result r{seconds, v.page_index, v.page_offsets[v.page_index], v.page_text, cpu};
    if (v.searching != 0 || bbs.take_output(n).find("<3>") == std::string::npos) {
        std::fprintf(stderr, "the hosted search of %s did not end with a page shown (page %u, searching %u)\n", file, v.page_index, v.searching);
        std::exit(1);
    }
    bbs.type(n, "x");
    bbs.take_output(n);
    return r;
}

int same_word(const char *a, const char *b) { return sameas(a, b); }

// The same work without the host: the first page read and formatted
// beforehand, as the viewer has it on display when the search starts.
Result plain_search(const std::string &path) {
    view_state *view = static_cast<view_state *>(std::calloc(1, sizeof(view_state)));
    FILE *file = std::fopen(path.c_str(), "rb");
    set_page_geometry(*view, 80, 24);
    view->utf8_text = text_is_utf8(file) ? 1 : 0;  // as the viewer decides when it opens a file
    view->bytes_read = static_cast<uint32_t>(std::fread(view->page_text, 1, FV_READ_SIZE, file));
    std::fseek(file, format_page(*view), SEEK_SET);
    std::strcpy(view->search_words[0], kWord);
    view->word_count = 1;

    auto start = Clock::now();
    double cpu = thread_cpu_seconds();
    view->scan_position = 0;
    while (!scan_page(*view, same_word) && view->more_text != 0 && view->page_index < FV_PAGE_LIMIT_PAGES - 1) {
        view->page_index += 1;
        view->page_offsets[view->page_index] = static_cast<uint32_t>(std::ftell(file));
        view->bytes_read = static_cast<uint32_t>(std::fread(view->page_text, 1, FV_READ_SIZE, file));
        uint32_t stop = format_page(*view);
        std::fseek(file, static_cast<long>(view->page_offsets[view->page_index]) + stop, SEEK_SET);
        view->scan_position = 0;
    }
    cpu = thread_cpu_seconds() - cpu;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Result r{seconds, view->page_index, view->page_offsets[view->page_index], view->page_text, cpu};
    std::fclose(file);
    std::free(view);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


// ------------------------------------------------------------ --telnet

struct TelnetOptions {
    int rounds = 5;      // searches of the lone caller
    int searches = 3;    // searches of each caller when several search at once
    int trips = 2000;    // the witness's round trips alone
    int timeout = 60;    // bound on every single wait, in seconds
    int opens = 100;     // opens of the huge file
    bool keep = false;
};

constexpr long long kHugeBytes = 8LL << 30;

const char *kTelnetUsage =
    "usage: file_viewer_bench [ROUNDS | --smoke]\n"
    "       file_viewer_bench --telnet [--rounds N] [--searches N] [--trips N] [--timeout S] [--keep] [--smoke]\n"
    "  --smoke        a short run for the tests: one round, one search each, 50 trips, 3 opens, 30 s timeout\n"
    "  --rounds N     searches of the lone caller, and of the search in this process (default 5)\n"
    "  --searches N   searches of each caller when 4 and 16 search at once (default 3)\n"
    "  --trips N      round trips of the witness alone (default 2000)\n"
    "  --timeout S    seconds any single wait may take before the run fails (default 60)\n"
    "  --opens N      opens of a sparse file of 8 GB while the witness goes on (default 100)\n"
    "  --keep         keep the temporary BBS directory and the host's console\n";

int parse_number(const std::string &flag, const char *text, int low, int high) {
    char *end = nullptr;
    long v = text ? std::strtol(text, &end, 10) : 0;
    if (text == nullptr || end == text || *end != '\0' || v < low || v > high) {
        std::fprintf(stderr, "file_viewer_bench: %s needs a whole number in %d..%d\n%s", flag.c_str(), low, high,
                     kTelnetUsage);
        std::exit(2);
    }
    return static_cast<int>(v);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

const char *kPagePrompt = "exit: ";

// A caller at the menu opens the text, asks for the search and times it
// from the direction sent to the prompt under the page the search ends on,
// which must be `expected`; then he leaves the viewer for the menu.
double telnet_search(bench::Caller &c, const std::string &expected, const char *file = "files/BIG.TXT") {
    c.line("file");
    c.expect("File name: ");
    c.line(file);
    c.expect(kPagePrompt);
    c.line("k");
    c.expect("Enter alone cancels.");
    c.line(kWord);
    c.expect("(Enter cancels)? ");
    auto start = Clock::now();
    c.line("f");
    std::string shown = c.expect(kPagePrompt);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (shown.find(expected) == std::string::npos)
        throw bench::Failure("a search over telnet did not end on the page the search in this process ended on");
    c.line("x");
    c.expect("Your choice: ");
    return seconds;
}

// One round trip of the witness: the test plug-in's global command.
double witness_trip(bench::Caller &w) {
    auto start = Clock::now();
    w.line("testa x");
    w.expect("The command had 2 words.\r\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Crowd {
    std::vector<double> searches;  // every search's seconds
    std::vector<double> witness;   // the witness's round trips meanwhile
};

// A caller at the menu opens `file` to its first page and goes back to the
// menu; the seconds to the first page.
double telnet_open(bench::Caller &c, const char *file) {
    auto start = Clock::now();
    c.line("file");
    c.expect("File name: ");
    c.line(file);
    c.expect(kPagePrompt);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    c.line("x");
    c.expect("Your choice: ");
    return seconds;
}

// One caller opens `file` `times` times; the witness goes on with its round
// trips until the last open has ended.
Crowd opens_while_witness(bench::Caller &opener, const char *file, int times, bench::Caller &witness) {
    Crowd crowd;
    std::string error;
    std::atomic<bool> done{false};
    std::thread t([&] {
        try {
            for (int k = 0; k < times; ++k) crowd.searches.push_back(telnet_open(opener, file));
        } catch (const std::exception &e) {
            error = e.what();
        }
        done = true;
    });
    std::string witness_error;
    try {
        while (!done) crowd.witness.push_back(witness_trip(witness));
    } catch (const std::exception &e) {
        witness_error = e.what();
    }
    t.join();
    if (!error.empty()) throw bench::Failure("the opener: " + error);
    if (!witness_error.empty()) throw bench::Failure("the witness: " + witness_error);
    if (crowd.witness.empty()) crowd.witness.push_back(witness_trip(witness));
    return crowd;
}

// `n` callers search at once, `times` each; the witness goes on with its
// round trips until the last search has ended.
Crowd search_at_once(std::vector<std::unique_ptr<bench::Caller>> &callers, size_t n, int times,
                     bench::Caller &witness, const std::string &expected) {
    Crowd crowd;
    std::vector<std::vector<double>> each(n);
    std::vector<std::string> errors(n);
    std::atomic<size_t> running{n};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            try {
                for (int k = 0; k < times; ++k) each[i].push_back(telnet_search(*callers[i], expected));
            } catch (const std::exception &e) {
                errors[i] = e.what();
            }
            --running;
        });
    std::string witness_error;
    try {
        while (running > 0) crowd.witness.push_back(witness_trip(witness));
    } catch (const std::exception &e) {
        witness_error = e.what();
    }
    for (std::thread &t : threads) t.join();
    if (!witness_error.empty()) throw bench::Failure("the witness: " + witness_error);
    for (size_t i = 0; i < n; ++i) {
        if (!errors[i].empty()) throw bench::Failure("searcher " + std::to_string(i + 1) + ": " + errors[i]);
        crowd.searches.insert(crowd.searches.end(), each[i].begin(), each[i].end());
    }
    return crowd;
}

// The page as a terminal receives it.
std::string as_received(const std::string &page) {
    std::string out;
    for (char ch : page) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

// The same search through the host's polling in this process: the
// baseline of the runs over telnet, for both texts.
struct Baseline {
    std::string text, utf8_text;
    Result h{}, hu{};                  // the last search of each text
    double base = 0, base_utf8 = 0;    // medians, seconds
    std::string expected, expected_utf8;
};

bool measure_in_process(const TelnetOptions &o, Baseline &b) {
    BbsOptions options;
    options.plugins = {"KRVFV"};
    Bbs bbs(options);
    if (!bbs.start_errors().empty()) {
        std::fprintf(stderr, "the BBS did not start: %s\n", bbs.start_errors()[0].c_str());
        return false;
    }
    b.text = make_text();
    b.utf8_text = make_text(true);
    std::filesystem::create_directories(bbs.directory() + "/files");
    std::ofstream(bbs.directory() + "/files/BIG.TXT", std::ios::binary) << b.text;
    std::ofstream(bbs.directory() + "/files/UTF8.TXT", std::ios::binary) << b.utf8_text;
    bbs.add_user("Reader", "secret1");
    int n = bbs.log_on("Reader", "secret1");
    bbs.take_output(n);
    std::vector<double> in_process, in_process_utf8;
    for (int i = 0; i < o.rounds; ++i) {
        b.h = hosted_search(bbs, n);
        in_process.push_back(b.h.seconds);
    }
    for (int i = 0; i < o.rounds; ++i) {
        b.hu = hosted_search(bbs, n, "files/UTF8.TXT");
        in_process_utf8.push_back(b.hu.seconds);
    }
    b.base = median(in_process);
    b.base_utf8 = median(in_process_utf8);
    b.expected = as_received(b.h.page);
    b.expected_utf8 = as_received(b.hu.page);
    return true;
}

constexpr size_t kCrowd = 16;

// What the callers over telnet measured.
struct TelnetRuns {
    std::vector<double> lone, lone_utf8, idle;
    Crowd four, sixteen, small, huge;
    std::string console;  // the host's output, to its stop
};

TelnetRuns measure_over_telnet(const TelnetOptions &o, const Baseline &b) {
    bench::Host host({"KRVFV", "KRVTSTA"}, static_cast<int>(kCrowd) + 4, o.timeout, o.keep);
    std::filesystem::create_directories(host.directory() + "/files");
    std::ofstream(host.directory() + "/files/BIG.TXT", std::ios::binary) << b.text;
    std::ofstream(host.directory() + "/files/UTF8.TXT", std::ios::binary) << b.utf8_text;
    {
        // Sparse: 8 GB that take no room on the disk, all of them read as zeros.
        std::ofstream(host.directory() + "/files/HUGE.TXT", std::ios::binary) << "A huge text.\n";
        std::ofstream(host.directory() + "/files/SMALL.TXT", std::ios::binary) << "A small text.\n";
        std::filesystem::resize_file(host.directory() + "/files/HUGE.TXT", static_cast<uintmax_t>(kHugeBytes));
    }
    host.start();
    std::vector<std::unique_ptr<bench::Caller>> callers;
    for (size_t i = 0; i < kCrowd; ++i) {
        callers.push_back(std::make_unique<bench::Caller>(host));
        callers.back()->sign_up("Searcher " + std::to_string(i + 1), "pw" + std::to_string(i + 1) + "search");
    }
    bench::Caller witness(host);
    witness.sign_up("Witness", "pw-witness");

    TelnetRuns r;
    for (int i = 0; i < o.rounds; ++i) r.lone.push_back(telnet_search(*callers[0], b.expected));
    for (int i = 0; i < o.rounds; ++i)
        r.lone_utf8.push_back(telnet_search(*callers[0], b.expected_utf8, "files/UTF8.TXT"));
    for (int i = 0; i < o.trips / 10; ++i) witness_trip(witness);  // warm-up
    for (int i = 0; i < o.trips; ++i) r.idle.push_back(witness_trip(witness));
    r.four = search_at_once(callers, 4, o.searches, witness, b.expected);
    r.sixteen = search_at_once(callers, kCrowd, o.searches, witness, b.expected);
    // The same opens of a one-line file first: what any caller's opens cost
    // the witness, the file's size apart.
    r.small = opens_while_witness(*callers[0], "files/SMALL.TXT", o.opens, witness);
    r.huge = opens_while_witness(*callers[0], "files/HUGE.TXT", o.opens, witness);
    callers.clear();
    r.console = host.stop();
    return r;
}

void print_telnet(const TelnetOptions &o, const Baseline &b, const TelnetRuns &r) {
    const Result &h = b.h, &hu = b.hu;
    const double base = b.base, base_utf8 = b.base_utf8;
    const uint32_t pages = h.page_index + 1;
    std::printf("File Viewer: a fruitless forward search of %u pages of 78 x 21, a text of %zu bytes\n", pages,
                b.text.size());
    std::printf("  in this process, the host's polling:  %8.3f ms  (median of %d)\n", base * 1e3, o.rounds);
    double lone_median = median(r.lone);
    std::printf("  one caller over telnet:               %8.3f ms  (median of %d)   ratio telnet / in-process %6.2f\n",
                lone_median * 1e3, o.rounds, lone_median / base);
    // The UTF-8 text: compared by the time a byte of text takes (its
    // pages hold more bytes).
    const double bytes = h.offset + std::strlen(h.page.c_str()),
                 bytes_utf8 = hu.offset + std::strlen(hu.page.c_str()), lone_utf8_median = median(r.lone_utf8);
    std::printf("  a UTF-8 text of as many bytes, %u pages: in process %8.3f ms, one caller over telnet %8.3f ms\n",
                hu.page_index + 1, base_utf8 * 1e3, lone_utf8_median * 1e3);
    std::printf("    ratio UTF-8 / single-byte, a byte of text: in process %6.2f, over telnet %6.2f\n",
                (base_utf8 / bytes_utf8) / (base / bytes), (lone_utf8_median / bytes_utf8) / (lone_median / bytes));
    double idle_p50 = bench::percentile(r.idle, 0.5), idle_p99 = bench::percentile(r.idle, 0.99);
    std::printf("  witness alone, round trip of the global command: p50 %.3f ms, p99 %.3f ms (%zu trips)\n",
                idle_p50 * 1e3, idle_p99 * 1e3, r.idle.size());
    for (const auto &[count, crowd] : {std::pair<size_t, const Crowd &>{4, r.four}, {kCrowd, r.sixteen}}) {
        double m = median(crowd.searches), worst = *std::max_element(crowd.searches.begin(), crowd.searches.end());
        std::printf("  %2zu callers searching at once, %d searches each:\n", count, o.searches);
        std::printf("    a search: median %8.3f ms, max %8.3f ms   ratio median / in-process %6.2f"
                    " (%.2f of %zu x in-process)\n",
                    m * 1e3, worst * 1e3, m / base, m / (base * static_cast<double>(count)), count);
        double p50 = bench::percentile(crowd.witness, 0.5), p99 = bench::percentile(crowd.witness, 0.99);
        std::printf("    witness meanwhile: p50 %.3f ms, p99 %.3f ms (%zu trips)   ratio p99 / idle p99 %6.2f\n",
                    p50 * 1e3, p99 * 1e3, crowd.witness.size(), p99 / idle_p99);
    }
    double small_p99 = bench::percentile(r.small.witness, 0.99);
    for (const auto &[what, crowd] : {std::pair<std::string, const Crowd &>{"a one-line file", r.small},
                                      {"a sparse file of " + std::to_string(kHugeBytes >> 30) + " GB", r.huge}}) {
        double m = median(crowd.searches), worst = *std::max_element(crowd.searches.begin(), crowd.searches.end());
        double p50 = bench::percentile(crowd.witness, 0.5), p99 = bench::percentile(crowd.witness, 0.99);
        std::printf("  one caller opening %s, %d times: an open median %8.3f ms, max %8.3f ms\n", what.c_str(), o.opens,
                    m * 1e3, worst * 1e3);
        std::printf("    witness meanwhile: p50 %.3f ms, p99 %.3f ms (%zu trips)   ratio p99 / idle p99 %6.2f,"
                    " p99 / p99 beside the one-line file's opens %6.2f\n",
                    p50 * 1e3, p99 * 1e3, crowd.witness.size(), p99 / idle_p99, p99 / small_p99);
    }
    size_t at = r.console.find("polling: ");
    if (at != std::string::npos)
        std::printf("  the host as it stopped: %s\n", r.console.substr(at, r.console.find('\n', at) - at).c_str());
}

int run_telnet(const TelnetOptions &o) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("load average (1, 5, 15 min) at the start: %s, %u cores\n", load_average().c_str(),
                std::thread::hardware_concurrency());
    Baseline baseline;
    if (!measure_in_process(o, baseline)) return 1;
    try {
        print_telnet(o, baseline, measure_over_telnet(o, baseline));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "file_viewer_bench: FAILED: %s\n", e.what());
        return 1;
    }
    std::printf("load average (1, 5, 15 min) at the end: %s\n", load_average().c_str());
    return 0;
}

// The options after --telnet; 2 with the usage on a word it does not know.
int parse_telnet_options(int argc, char **argv, TelnetOptions &o) {
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--rounds") o.rounds = parse_number(a, next, 1, 1000), ++i;
        else if (a == "--searches") o.searches = parse_number(a, next, 1, 1000), ++i;
        else if (a == "--trips") o.trips = parse_number(a, next, 10, 1000000), ++i;
        else if (a == "--timeout") o.timeout = parse_number(a, next, 1, 3600), ++i;
        else if (a == "--opens") o.opens = parse_number(a, next, 1, 100000), ++i;
        else if (a == "--keep") o.keep = true;
        else if (a == "--smoke") o.rounds = 1, o.searches = 1, o.trips = 50, o.timeout = 30, o.opens = 3;
        else {
            std::fprintf(stderr, "file_viewer_bench: unknown argument %s\n%s", a.c_str(), kTelnetUsage);
            return 2;
        }
    }
    return 0;
}

// Each search's wall and CPU seconds, through the host and in a plain
// loop, for both texts.
struct Rounds {
    std::vector<double> hosted, plain, hosted_utf8, plain_utf8;
    std::vector<double> hosted_cpu, plain_cpu, hosted_utf8_cpu, plain_utf8_cpu;
    Result h{}, p{}, hu{}, pu{};  // the last of each
};

Rounds search_rounds(Bbs &bbs, int n, int rounds, const std::string &path, const std::string &utf8_path) {
    Rounds r;
    for (int i = 0; i < rounds; ++i) {
        r.h = hosted_search(bbs, n);
        r.p = plain_search(path);
        r.hu = hosted_search(bbs, n, "files/UTF8.TXT");
        r.pu = plain_search(utf8_path);
        r.hosted.push_back(r.h.seconds);
        r.plain.push_back(r.p.seconds);
        r.hosted_utf8.push_back(r.hu.seconds);
        r.plain_utf8.push_back(r.pu.seconds);
        r.hosted_cpu.push_back(r.h.cpu_seconds);
        r.plain_cpu.push_back(r.p.cpu_seconds);
        r.hosted_utf8_cpu.push_back(r.hu.cpu_seconds);
        r.plain_utf8_cpu.push_back(r.pu.cpu_seconds);
    }
    return r;
}

// Both ways of searching must end on the same page at the same place.
bool searches_agree(const Rounds &r) {
    for (auto [a, b] : {std::pair{&r.h, &r.p}, std::pair{&r.hu, &r.pu}}) {
        if (a->page_index != b->page_index || a->offset != b->offset) {
            std::fprintf(stderr, "the two searches ended apart: page %u at %u through the host, page %u at %u plain\n",
                         a->page_index, a->offset, b->page_index, b->offset);
            return false;
        }
    }
    return true;
}

void print_single_byte(const Rounds &r, int rounds, const std::string &text) {
    const Result &h = r.h;
    double th = median(r.hosted), tp = median(r.plain);
    uint32_t pages = h.page_index + 1;
    std::printf("File Viewer: a fruitless forward search, %u pages of 78 x 21, of a text of %zu bytes\n", pages,
                text.size());
    std::printf("  ended on page index %u at offset %u (%.0f%% of the text), %d rounds, medians:\n", h.page_index,
                h.offset, 100.0 * h.offset / static_cast<double>(text.size()), rounds);
    std::printf("  through the host's polling: %8.3f ms  (%6.2f us a page, 3 polling calls a page)\n", th * 1e3,
                th * 1e6 / pages);
    std::printf("  the same work in a loop:    %8.3f ms  (%6.2f us a page)\n", tp * 1e3, tp * 1e6 / pages);
    std::printf("  ratio host / loop:          %8.2f\n", th / tp);
}

// The UTF-8 text: as many bytes, fewer characters, so a page of 78 x 21
// characters holds more bytes and the search may meet the end of the
// text first. Compared by the time a byte of text takes.
void print_utf8(const Rounds &r, const std::string &utf8_text) {
    const Result &h = r.h, &hu = r.hu;
    const double th = median(r.hosted), tp = median(r.plain);
    const uint32_t pages = h.page_index + 1;
    const double thu = median(r.hosted_utf8), tpu = median(r.plain_utf8);
    const uint32_t pages_utf8 = hu.page_index + 1;
    const double bytes = h.offset + std::strlen(h.page.c_str()), bytes_utf8 = hu.offset + std::strlen(hu.page.c_str());
    std::printf("The same search of a UTF-8 text of %zu bytes (%zu characters), pages counted in characters:\n",
                utf8_text.size(), characters(utf8_text));
    std::printf("  %u pages, ended at offset %u (%.0f%% of the text)\n", pages_utf8, hu.offset,
                100.0 * hu.offset / static_cast<double>(utf8_text.size()));
    std::printf("  through the host's polling: %8.3f ms  (%6.2f us a page, %6.2f ns a byte)\n", thu * 1e3,
                thu * 1e6 / pages_utf8, thu * 1e9 / bytes_utf8);
    std::printf("  the same work in a loop:    %8.3f ms  (%6.2f us a page, %6.2f ns a byte)\n", tpu * 1e3,
                tpu * 1e6 / pages_utf8, tpu * 1e9 / bytes_utf8);
    std::printf("  ratio UTF-8 / single-byte, a byte of text through the host: %6.2f   in the loop: %6.2f\n",
                (thu / bytes_utf8) / (th / bytes), (tpu / bytes_utf8) / (tp / bytes));
    std::printf("  ratio UTF-8 / single-byte, a page through the host:         %6.2f   in the loop: %6.2f\n",
                (thu / pages_utf8) / (th / pages), (tpu / pages_utf8) / (tp / pages));
    // The same ratio by the thread's CPU time, which the machine's other
    // work leaves alone.
    const double ch = median(r.hosted_cpu), cp = median(r.plain_cpu), chu = median(r.hosted_utf8_cpu),
                 cpu8 = median(r.plain_utf8_cpu);
    std::printf("  by CPU time (medians): host %.3f ms against %.3f ms, loop %.3f ms against %.3f ms\n", chu * 1e3,
                ch * 1e3, cpu8 * 1e3, cp * 1e3);
    std::printf("  ratio UTF-8 / single-byte by CPU time, a byte of text through the host: %6.2f   in the loop: %6.2f\n",
                (chu / bytes_utf8) / (ch / bytes), (cpu8 / bytes_utf8) / (cp / bytes));
}

// The search in process: through the host's polling against the same work
// in a plain loop.
int run_in_process(int rounds) {
    BbsOptions options;
    options.plugins = {"KRVFV"};
    Bbs bbs(options);
    if (!bbs.start_errors().empty()) {
        std::fprintf(stderr, "the BBS did not start: %s\n", bbs.start_errors()[0].c_str());
        return 1;
    }
    // Callers read only the files area.
    std::filesystem::create_directories(bbs.directory() + "/files");
    const std::string path = bbs.directory() + "/files/BIG.TXT";
    std::string text = make_text();
    std::ofstream(path, std::ios::binary) << text;
    const std::string utf8_path = bbs.directory() + "/files/UTF8.TXT";
    const std::string utf8_text = make_text(true);
    std::ofstream(utf8_path, std::ios::binary) << utf8_text;
    bbs.add_user("Reader", "secret1");  // an 80 x 24 screen
    int n = bbs.log_on("Reader", "secret1");
    bbs.take_output(n);

    const Rounds r = search_rounds(bbs, n, rounds, path, utf8_path);
    if (!searches_agree(r)) return 1;
    print_single_byte(r, rounds, text);
    print_utf8(r, utf8_text);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "--telnet") {
        TelnetOptions o;
        if (int status = parse_telnet_options(argc, argv, o); status != 0) return status;
        return run_telnet(o);
    }
    if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::fputs(kTelnetUsage, stdout);
        return 0;
    }
    int rounds = argc > 1 ? std::string(argv[1]) == "--smoke" ? 1 : std::max(1, std::atoi(argv[1])) : 5;
    return run_in_process(rounds);
}
