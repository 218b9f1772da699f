// Fuzz target for the account merge (scripts/fuzz): random interleavings of
// what lines change in memory, what plug-ins and the operator write to the
// account file, and lines' write-backs, checked after every step against a
// simple model:
// - counters by difference: a line's view is the file's value plus what its
//   call added, and a write-back adds just that;
// - flags bit by bit and other fields as whole values: the latest write to
//   the file wins, and takes the place of a change a line still holds of
//   that field or bit; a line's change reaches the file at its write-back.
// The model keeps the file and, per line, the changes not yet written back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <map>
#include <vector>

#include "fuzz_check.h"
#include "runtime/state.h"

namespace {

struct Value {
    size_t offset, size;
};
const Value kValues[] = {
    {offsetof(account_record, real_name), 1},      {offsetof(account_record, screen_width), 1},
    {offsetof(account_record, account_date), 2},   {offsetof(account_record, class_name), 1},
    {offsetof(account_record, retained_credits), 4}, {offsetof(account_record, class_until), 2},
};
const size_t kCounters[] = {offsetof(account_record, total_calls), offsetof(account_record, credit_balance),
                            offsetof(account_record, credits_posted)};

int64_t counter(const account_record &r, size_t offset) {
    if (offset == offsetof(account_record, total_calls)) return r.total_calls;
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&r) + offset, 4);
    return v;
}
void set_counter(account_record &r, size_t offset, int64_t v) {
    if (offset == offsetof(account_record, total_calls)) {
        r.total_calls = static_cast<uint32_t>(v);
        return;
    }
    int32_t x = static_cast<int32_t>(v);
    std::memcpy(reinterpret_cast<char *>(&r) + offset, &x, 4);
}
uint32_t value(const account_record &r, const Value &f) {
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const char *>(&r) + f.offset, f.size);
    return v;
}
void set_value(account_record &r, const Value &f, uint32_t v) { std::memcpy(reinterpret_cast<char *>(&r) + f.offset, &v, f.size); }

// A line's changes not yet written back.
struct Pending {
    std::map<size_t, uint32_t> values;  // by index in kValues
    uint16_t bits = 0, bit_values = 0;
    int64_t delta[3] = {0, 0, 0};
};

struct Held {
    account_record mine{}, loaded{};
    Pending pending;
};

account_record view(const account_record &file, const Pending &p) {
    account_record r = file;
    for (auto [i, v] : p.values) set_value(r, kValues[i], v);
    r.account_flags = static_cast<uint16_t>((r.account_flags & ~p.bits) | (p.bit_values & p.bits));
    for (size_t c = 0; c < 3; ++c) set_counter(r, kCounters[c], counter(r, kCounters[c]) + p.delta[c]);
    return r;
}

// A change to the file takes the place of what lines hold of the same
// field or bit.
void file_changed(std::vector<Held> &lines, const account_record &before, const account_record &after) {
    uint16_t bits = static_cast<uint16_t>(before.account_flags ^ after.account_flags);
    for (Held &h : lines) {
        for (size_t i = 0; i < std::size(kValues); ++i)
            if (value(before, kValues[i]) != value(after, kValues[i])) h.pending.values.erase(i);
        h.pending.bits &= static_cast<uint16_t>(~bits);
    }
}

// A line's own change, in memory and in the model.
struct Change {
    int what;  // 0 a value, 1 a bit, 2 a counter
    size_t index;
    uint32_t v;
    int64_t d;
};
Change change_from(FuzzedDataProvider &in) {
    Change c{in.ConsumeIntegralInRange(0, 2), 0, 0, 0};
    if (c.what == 0) c.index = in.ConsumeIntegralInRange<size_t>(0, std::size(kValues) - 1), c.v = in.ConsumeIntegral<uint8_t>() % 4;
    if (c.what == 1) c.index = in.ConsumeIntegralInRange<size_t>(0, 15), c.v = in.ConsumeBool();
    if (c.what == 2) c.index = in.ConsumeIntegralInRange<size_t>(0, 2), c.d = in.ConsumeIntegralInRange<int64_t>(-100, 100);
    return c;
}
void apply(account_record &r, const Change &c) {
    if (c.what == 0) set_value(r, kValues[c.index], c.v);
    if (c.what == 1) r.account_flags = static_cast<uint16_t>(c.v ? r.account_flags | (1u << c.index) : r.account_flags & ~(1u << c.index));
    if (c.what == 2) set_counter(r, kCounters[c.index], counter(r, kCounters[c.index]) + c.d);
}
void note(Pending &p, const account_record &file, const Change &c) {
    if (c.what == 0) {
        if (value(file, kValues[c.index]) == c.v)
            p.values.erase(c.index);
        else
            p.values[c.index] = c.v;
    } else if (c.what == 1) {
        const uint16_t bit = static_cast<uint16_t>(1u << c.index);
        if (((file.account_flags & bit) != 0) == (c.v != 0)) {
            p.bits &= static_cast<uint16_t>(~bit);
        } else {
            p.bits |= bit;
            p.bit_values = static_cast<uint16_t>(c.v ? p.bit_values | bit : p.bit_values & ~bit);
        }
    } else {
        p.delta[c.index] += c.d;
    }
}

// Every line follows a write of the file, as the account file's observer
// has them do once the unit of work is kept.
void follow(std::vector<Held> &lines, const std::vector<account_record> &at_write, const account_record &before,
            const account_record &after) {
    for (size_t i = 0; i < lines.size(); ++i)
        bbs::follow_file_change(lines[i].mine, lines[i].loaded, at_write[i], before, after);
}

std::vector<account_record> snapshot(const std::vector<Held> &lines) {
    std::vector<account_record> out;
    for (const Held &h : lines) out.push_back(h.mine);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    account_record file{};
    std::strcpy(file.user_id, "CALLER");
    file.total_calls = in.ConsumeIntegralInRange<uint32_t>(1000000, 2000000);
    file.credit_balance = in.ConsumeIntegralInRange<int32_t>(-1000000, 1000000);
    file.credits_posted = in.ConsumeIntegralInRange<int32_t>(-1000000, 1000000);
    file.account_flags = in.ConsumeIntegral<uint16_t>();
    account_record model = file;  // the file as the model has it
    std::vector<Held> lines(in.ConsumeIntegralInRange<size_t>(1, 3));
    for (Held &h : lines) h.mine = h.loaded = file;

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 3);
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, lines.size() - 1);
        Held &line = lines[n];
        if (op == 0) {  // the line's call changes its record in memory
            Change c = change_from(in);
            apply(line.mine, c);
            note(line.pending, model, c);
        } else if (op == 1 || op == 2) {  // the operator writes the file; or a plug-in, to the line's record too
            const std::vector<account_record> at_write = snapshot(lines);
            Change c = change_from(in);
            const account_record before = file;
            apply(file, c);
            if (op == 2) {
                apply(line.mine, c);
                if (c.what != 2) note(line.pending, model, c);
            }
            follow(lines, at_write, before, file);
            account_record model_before = model;
            apply(model, c);
            file_changed(lines, model_before, model);
        } else {  // the line writes back
            const account_record merged = bbs::merged_account(file, line.mine, line.loaded);
            const account_record before = file;
            const std::vector<account_record> at_write = snapshot(lines);
            line.mine = line.loaded = merged;
            if (std::memcmp(&merged, &file, sizeof merged) != 0) {
                file = merged;
                follow(lines, at_write, before, file);
            }
            account_record model_before = model;
            model = view(model, line.pending);
            line.pending = Pending{};
            file_changed(lines, model_before, model);
        }
        if (std::memcmp(&file, &model, sizeof file) != 0) fuzz::fault("the file differs from the model");
        for (const Held &h : lines) {
            if (std::memcmp(&h.loaded, &file, sizeof file) != 0) fuzz::fault("a line's loaded copy is not the file");
            account_record expected = view(model, h.pending);
            if (std::memcmp(&h.mine, &expected, sizeof expected) != 0) fuzz::fault("a line's record differs from the model");
        }
    }
    return 0;
}
