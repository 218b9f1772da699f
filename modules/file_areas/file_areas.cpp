// File Areas: a caller chooses an area of FILEAREAS.CFG, lists it a screen
// at a time (all of it, what is new since his last call, or what matches
// his words), downloads a file and uploads his own.
//
// A download goes by the host: a ZMODEM sender joined to his line on telnet
// and SSH, a one-time link on the web page. Its credits are taken only when
// the host reports it complete; before any byte is sent he is refused when
// his credits fall short. An upload is received into a private folder, then
// each file is moved, under a clean name that overwrites nothing, into the
// area's incoming folder, where it stays unlisted until the operator
// accepts it (`bbshost files accept`).
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "area_config.h"
#include "file_areas.h"
#include "frame.h"
#include "host.h"
#include "listing.h"

namespace {

using namespace file_areas;

int input_routine();
int logon_routine();
void hangup_routine();
void shutdown_routine();

module_descriptor descriptor = {"", {}, logon_routine, input_routine, nullptr, nullptr, nullptr,
                                hangup_routine, nullptr, nullptr, shutdown_routine};
int module_number;
message_block *block;
dfa_file *user_file;
std::vector<FileArea> areas;

std::string sz_program, rz_program;
long upload_file_kb, upload_day_kb, upload_credits;
int transfers_per_hour, min_free_mb;

constexpr const char *kCreditsDue = "krvfiles.due";

// What each line is doing here, by channel.
struct LineState {
    int area = -1;                  // index in `areas`
    std::vector<std::string> page;  // listing lines still to show
    // The transfer under way.
    bool uploading = false;
    std::string file;               // download: the file's name
    long long size = 0;
    long cost = 0;
    std::string receiving;          // upload: the private folder it lands in
};
LineState lines[MAX_LINES];

int32_t &substate() { return usrptr->module_substate; }
LineState &mine() { return lines[usrnum]; }

template <int Number, typename... Args>
void say(Args... args) {
    put<FA_MESSAGES, Number>(args...);
}

// A key an area names: an empty one is everyone's.
bool holds(const std::string &key) { return key.empty() || haskey(key.c_str()) != 0; }

// ------------------------------------------------------- the caller's record

files_user_record load_user() {
    files_user_record r{};
    dfaSetBlk(user_file);
    if (dfaAcqLock(&r, usaptr->user_id, 0, DFA_GET_EQUAL, 0) == 0) {
        std::memset(&r, 0, sizeof r);
        stlcpy(r.user_id, usaptr->user_id, sizeof r.user_id);
        dfaInsert(&r);
    }
    dfaRstBlk();
    return r;
}

void save_user(const files_user_record &r) {
    files_user_record current{};
    dfaSetBlk(user_file);
    if (dfaAcqLock(&current, r.user_id, 0, DFA_GET_EQUAL, 0) != 0)
        dfaUpdate(&r);
    else
        dfaInsert(&r);
    dfaRstBlk();
}

// Hours since 1980 by the board's clock: the transfers of one hour.
int32_t this_hour() { return static_cast<int32_t>(today()) * 24 + (now() >> 11); }

bool transfers_left(files_user_record &r) {
    if (r.transfer_hour != this_hour()) {
        r.transfer_hour = this_hour();
        r.transfers_in_hour = 0;
    }
    return transfers_per_hour == 0 || r.transfers_in_hour < transfers_per_hour;
}

void count_transfer() {
    files_user_record r = load_user();
    transfers_left(r);
    ++r.transfers_in_hour;
    save_user(r);
}

// A packed date (year-1980, month, day in 7, 4 and 5 bits) as days since 1970.
long days_since_1970(uint16_t date) {
    int y = 1980 + (date >> 9), m = (date >> 5) & 15, d = date & 31;
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// ------------------------------------------------------------- the screens

void show_areas() {
    int shown = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        if (!holds(areas[i].list_key)) continue;
        say<FA_AREA_LINE>(static_cast<int>(i + 1), areas[i].name.c_str(), areas[i].description.c_str());
        ++shown;
    }
    if (shown == 0) say<FA_NO_AREAS>();
    else say<FA_ASK_AREA>();
}

void command_prompt() {
    say<FA_COMMAND_PROMPT>();
    substate() = FA_COMMAND;
}

// A screen of the listing, then the more prompt or, at its end, the
// command prompt.
void show_page() {
    LineState &s = mine();
    int rows = usaptr->screen_length > 4 ? usaptr->screen_length - 2 : 22;
    int n = 0;
    while (!s.page.empty() && n < rows) {
        prf("%s\n", s.page.front().c_str());
        s.page.erase(s.page.begin());
        ++n;
    }
    if (!s.page.empty()) {
        say<FA_MORE_PROMPT>();
        substate() = FA_PAGING;
    } else {
        command_prompt();
    }
}

void start_listing(const std::vector<AreaFile> &files) {
    LineState &s = mine();
    s.page.clear();
    if (files.empty()) {
        say<FA_LIST_EMPTY>();
        command_prompt();
        return;
    }
    say<FA_LIST_HEADER>(areas[s.area].name.c_str(), static_cast<int>(files.size()));
    int width = usaptr->screen_width > 20 ? usaptr->screen_width : 80;
    for (const AreaFile &f : files) s.page.push_back(listing_line(f, width));
    show_page();
}

std::vector<AreaFile> area_files() { return list_area(areas[mine().area].folder); }

// -------------------------------------------------------------- downloads

void download_done(int result) {
    LineState &s = mine();
    setmbk(block);
    if (result == TRANSFER_COMPLETED) {
        long balance = usaptr->credit_balance;
        long taken = s.cost < balance ? s.cost : balance;
        usaptr->credit_balance -= static_cast<int32_t>(taken);
        shocst("KRV FILE DOWNLOAD", "User-ID: %s, Area: %s, File: %s, Size: %lld bytes, Credits: %ld", usaptr->user_id,
               areas[s.area].name.c_str(), s.file.c_str(), s.size, taken);
        say<FA_DOWNLOAD_DONE>(s.file.c_str(), taken, static_cast<long>(usaptr->credit_balance));
    } else {
        say<FA_DOWNLOAD_BROKEN>(s.file.c_str());
    }
    command_prompt();
    outprf(usrnum);
    rstmbk();
}

void download(const std::string &name) {
    LineState &s = mine();
    const FileArea &area = areas[s.area];
    if (!holds(area.download_key)) return say<FA_NO_KEY>();
    std::vector<AreaFile> files = area_files();
    const AreaFile *f = find_file(files, name);
    if (f == nullptr) return say<FA_NO_SUCH_FILE>(name.c_str());
    int fd = open_bbs_file_in(area.folder.c_str(), f->name.c_str());
    if (fd < 0) {
        if (fd == BBS_FILE_REFUSED)
            shocst("KRV FILE REFUSED", "User-ID: %s, Area: %s, File: %s", usaptr->user_id, area.name.c_str(), f->name.c_str());
        return say<FA_REFUSED_FILE>(f->name.c_str());
    }
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    long cost = download_cost(area, st.st_size);
    if (!tstcrd(cost)) return say<FA_TOO_FEW_CREDITS>(cost, static_cast<long>(usaptr->credit_balance));
    files_user_record r = load_user();
    if (!transfers_left(r)) return say<FA_TOO_MANY_TRANSFERS>(transfers_per_hour);
    s.uploading = false;
    s.file = f->name;
    s.size = st.st_size;
    s.cost = cost;
    int way = transfer_way(usrnum);
    if (way == TRANSFER_BY_PROGRAM) {
        // What the caller is told goes before the program takes the line.
        say<FA_START_ZMODEM_DOWN>(s.file.c_str(), static_cast<long>(s.size), cost);
        outprf(usrnum);
        const char *argv[] = {sz_program.c_str(), "-q", "-b", "--", s.file.c_str(), nullptr};
        if (run_on_line(usrnum, argv, area.folder.c_str(), 0, download_done) == 0) return say<FA_NOT_STARTED>();
    } else if (way == TRANSFER_BY_LINK) {
        say<FA_LINK_OFFERED>(s.file.c_str(), static_cast<long>(s.size), cost);
        outprf(usrnum);
        std::string path = area.folder + "/" + s.file;
        if (offer_download(usrnum, path.c_str(), download_done) == 0) return say<FA_NOT_STARTED>();
    } else {
        return say<FA_NO_TRANSFER_WAY>();
    }
    // Counted as it starts: a caller who breaks off one transfer after
    // another still has his limit.
    count_transfer();
    substate() = FA_TRANSFER;
}

// ---------------------------------------------------------------- uploads

std::string incoming_of(const FileArea &area) { return area.folder + "/" + kIncoming; }

void remove_folder(const std::string &folder) {
    if (folder.empty()) return;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(folder.c_str());
}

// Each plain file received goes into the incoming folder under a clean,
// unused name (never over another), and is noted with its uploader.
int keep_uploads(const std::string &from, const std::string &incoming, long long &bytes) {
    int kept = 0;
    DIR *d = opendir(from.c_str());
    if (d == nullptr) return 0;
    std::ofstream log(incoming + "/UPLOADS.LOG", std::ios::app);
    while (dirent *e = readdir(d)) {
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string name = unused_name(incoming, areas.empty() ? std::string() : areas[mine().area].folder,
                                       clean_name(e->d_name));
        if (name.empty()) continue;
        std::string target = incoming + "/" + name;
        // link() fails on an existing name: nothing is overwritten even if
        // one came meanwhile.
        if (link((from + "/" + e->d_name).c_str(), target.c_str()) != 0) continue;
        ++kept;
        bytes += st.st_size;
        log << name << '\t' << usaptr->user_id << '\t' << st.st_size << '\n';
        shocst("KRV FILE UPLOAD", "User-ID: %s, Area: %s, File: %s, Size: %lld bytes", usaptr->user_id,
               areas[mine().area].name.c_str(), name.c_str(), static_cast<long long>(st.st_size));
    }
    closedir(d);
    return kept;
}

void upload_done(int result) {
    LineState &s = mine();
    setmbk(block);
    long long bytes = 0;
    int kept = 0;
    // A broken upload keeps nothing: a part of a file is no file.
    if (result == TRANSFER_COMPLETED) kept = keep_uploads(s.receiving, incoming_of(areas[s.area]), bytes);
    remove_folder(s.receiving);
    s.receiving.clear();
    if (kept > 0) {
        files_user_record r = load_user();
        if (r.upload_day != today()) {
            r.upload_day = today();
            r.upload_bytes = 0;
        }
        r.upload_bytes += bytes;
        save_user(r);
        say<FA_UPLOAD_DONE>(kept, static_cast<long>(bytes));
    } else {
        say<FA_UPLOAD_BROKEN>();
    }
    command_prompt();
    outprf(usrnum);
    rstmbk();
}

bool disk_has_room(const std::string &folder, long long need) {
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0) return false;
    long long free_bytes = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    return free_bytes >= need + static_cast<long long>(min_free_mb) * 1024 * 1024;
}

void upload() {
    LineState &s = mine();
    const FileArea &area = areas[s.area];
    if (!holds(area.upload_key)) return say<FA_NO_KEY>();
    int way = transfer_way(usrnum);
    if (way != TRANSFER_BY_PROGRAM && way != TRANSFER_BY_LINK) return say<FA_NO_TRANSFER_WAY>();
    files_user_record r = load_user();
    long long today_bytes = r.upload_day == today() ? r.upload_bytes : 0;
    long long left = upload_day_kb * 1024 - today_bytes;
    if (left <= 0) return say<FA_UPLOAD_DAY_FULL>(upload_day_kb);
    if (!transfers_left(r)) return say<FA_TOO_MANY_TRANSFERS>(transfers_per_hour);
    std::string incoming = incoming_of(area);
    mkdir(incoming.c_str(), 0750);
    long long largest = upload_file_kb * 1024 < left ? upload_file_kb * 1024 : left;
    if (!disk_has_room(incoming, largest)) return say<FA_DISK_FULL>();
    // A private folder of its own: rz can overwrite nothing in it, and
    // what it holds is kept only once the whole transfer completed.
    s.receiving = incoming + "/.receiving-" + std::to_string(usrnum);
    remove_folder(s.receiving);
    if (mkdir(s.receiving.c_str(), 0700) != 0) {
        s.receiving.clear();
        return say<FA_NOT_STARTED>();
    }
    s.uploading = true;
    int started = 0;
    if (way == TRANSFER_BY_PROGRAM) {
        say<FA_START_ZMODEM_UP>(static_cast<long>(largest / 1024));
        outprf(usrnum);
        const char *argv[] = {rz_program.c_str(), "-q", "-b", "-R", "-p", nullptr};
        started = run_on_line(usrnum, argv, s.receiving.c_str(), static_cast<long>(largest), upload_done);
    } else {
        // The page sends one file through a link; it lands in the same
        // private folder and is kept by the same rules as rz's.
        say<FA_UPLOAD_LINK>(static_cast<long>(largest / 1024));
        outprf(usrnum);
        started = offer_upload(usrnum, s.receiving.c_str(), static_cast<long>(largest), min_free_mb, upload_done);
    }
    if (started == 0) {
        remove_folder(s.receiving);
        s.receiving.clear();
        return say<FA_NOT_STARTED>();
    }
    count_transfer();
    substate() = FA_TRANSFER;
}

// ----------------------------------------------------------- the dialogue

int find_area(const char *typed) {
    char *end = nullptr;
    long number = std::strtol(typed, &end, 10);
    for (size_t i = 0; i < areas.size(); ++i) {
        bool named = *end == '\0' ? number == static_cast<long>(i + 1) : sameas(typed, areas[i].name.c_str()) != 0;
        if (named && holds(areas[i].list_key)) return static_cast<int>(i);
    }
    return -1;
}

int area_input() {
    if (margc == 0) return 0;
    int found = find_area(margv[0]);
    if (found < 0) {
        say<FA_NO_SUCH_AREA>();
        show_areas();
        return 1;
    }
    mine().area = found;
    say<FA_AREA_MENU>(areas[found].name.c_str(), areas[found].description.c_str());
    command_prompt();
    return 1;
}

int command_input() {
    if (margc == 0) {
        command_prompt();
        return 1;
    }
    char command = static_cast<char>(margv[0][0] & ~0x20);
    std::string rest = margc > 1 ? std::string(margv[1]) : std::string();
    switch (command) {
    case 'L': start_listing(area_files()); return 1;
    case 'N': {
        files_user_record r = load_user();
        start_listing(new_since(area_files(), r.previous_call != 0 ? days_since_1970(r.previous_call) : 0));
        return 1;
    }
    case 'S':
        if (!rest.empty()) {
            start_listing(search(area_files(), rest));
            return 1;
        }
        say<FA_ASK_SEARCH>();
        substate() = FA_SEARCH;
        return 1;
    case 'D':
        if (!rest.empty()) {
            download(rest);
            if (substate() != FA_TRANSFER) command_prompt();
            return 1;
        }
        say<FA_ASK_DOWNLOAD>();
        substate() = FA_DOWNLOAD;
        return 1;
    case 'U':
        upload();
        if (substate() != FA_TRANSFER) command_prompt();
        return 1;
    case 'X':
        mine().area = -1;
        show_areas();
        substate() = FA_AREA;
        return 1;
    default: command_prompt(); return 1;
    }
}

int dialogue() {
    switch (substate()) {
    case FA_ENTERING:
        show_areas();
        substate() = FA_AREA;
        return 1;
    case FA_AREA: return area_input();
    case FA_COMMAND: return command_input();
    case FA_PAGING:
        if (margc > 0 && (margv[0][0] & ~0x20) == 'X') {
            mine().page.clear();
            command_prompt();
        } else {
            show_page();
        }
        return 1;
    case FA_SEARCH:
        if (margc == 0) command_prompt();
        else start_listing(search(area_files(), input));
        return 1;
    case FA_DOWNLOAD:
        if (margc > 0) download(margv[0]);
        if (substate() != FA_TRANSFER) command_prompt();
        return 1;
    default: return 1;  // a transfer: its done routine speaks
    }
}

int input_routine() {
    setmbk(block);
    parsin();
    if (substate() != FA_ENTERING && substate() != FA_AREA && (mine().area < 0 || mine().area >= static_cast<int>(areas.size()))) {
        substate() = FA_ENTERING;
    }
    int stay = dialogue();
    outprf(usrnum);
    rstmbk();
    return stay;
}

// ------------------------------------------------------- log-on, hang-up

// His uploads the operator accepted (krvfiles.due, a line "USER-ID<TAB>
// FILES" written by `bbshost files accept`) are paid now, and taken off
// the list.
void pay_credits_due() {
    int fd = open(kCreditsDue, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    std::stringstream in(text);
    std::string line, rest;
    long credits = 0;
    int files = 0;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string who;
        int count = 0;
        if (std::getline(fields, who, '\t') && sameas(who.c_str(), usaptr->user_id) && (fields >> count)) {
            credits += static_cast<long>(count) * upload_credits;
            files += count;
        } else if (!line.empty()) {
            rest += line + "\n";
        }
    }
    if (files > 0) {
        usaptr->credit_balance += static_cast<int32_t>(credits);
        usaptr->credits_posted += static_cast<int32_t>(credits);
        shocst("KRV UPLOAD CREDITS", "User-ID: %s, Credits: %ld, Files: %d", usaptr->user_id, credits, files);
        if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && write(fd, rest.data(), rest.size()) < 0) {
            // The list stays as far as it was written; nothing more to do.
        }
        say<FA_UPLOAD_CREDITED>(credits, files);
    }
    flock(fd, LOCK_UN);
    close(fd);
}

int logon_routine() {
    files_user_record r = load_user();
    if (r.this_call != today()) {
        r.previous_call = r.this_call;
        r.this_call = today();
        save_user(r);
    }
    setmbk(block);
    pay_credits_due();
    outprf(usrnum);
    rstmbk();
    return 0;
}

void hangup_routine() {
    LineState &s = lines[usrnum];
    remove_folder(s.receiving);
    s = LineState{};
}

void shutdown_routine() {
    clsmsg(block);
    dfaClose(user_file);
}

std::string read_text(const char *name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// FILEAREAS.CFG as start-up and `bbshost check` read it: a fault stops
// the board, an area whose folder is missing as well.
void read_areas() {
    std::vector<AreaFault> faults;
    areas = parse_file_areas(read_text(kConfigFile), faults);
    for (const AreaFault &f : faults) report_file_fault(kConfigFile, f.line, f.text.c_str());
    for (const FileArea &a : areas) {
        struct stat st {};
        if (stat(a.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            report_file_fault(kConfigFile, 0, ("[" + a.name + "]: there is no folder " + a.folder).c_str());
    }
}

}  // namespace

BBS_EXPORT void init__krvfiles() {
    set_module_name(descriptor, gmdnam("KRVFILES.MDF"));
    module_number = register_module(&descriptor);
    block = opnmsg("krvfiles.mcv");
    declare<FA_MESSAGES>();
    sz_program = stgopt(FA_SZ_PROGRAM);
    rz_program = stgopt(FA_RZ_PROGRAM);
    upload_file_kb = lngopt(FA_UPLOAD_FILE_KB, 1, 2000000);
    upload_day_kb = lngopt(FA_UPLOAD_DAY_KB, 1, 20000000);
    transfers_per_hour = numopt(FA_TRANSFERS_PER_HOUR, 0, 1000);
    upload_credits = lngopt(FA_UPLOAD_CREDITS, 0, 1000000);
    min_free_mb = numopt(FA_MIN_FREE_MB, 0, 1000000);
    rstmbk();
    user_file = dfaOpen("krvfiles.dat", sizeof(files_user_record), nullptr);
    read_areas();
}
