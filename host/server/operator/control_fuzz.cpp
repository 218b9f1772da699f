// Fuzz target for the control socket's requests (scripts/fuzz). Oracles: a
// request line that parses, written again from its words, parses to the same
// words; any words (the first not empty), written as a request, come back
// whole; a request holds no control byte but its final line feed.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "operator/control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool words_first = in.ConsumeBool();
    std::vector<std::string> words;
    if (words_first) {
        const size_t count = in.ConsumeIntegralInRange<size_t>(1, 6);
        for (size_t i = 0; i < count; ++i) words.push_back(in.ConsumeRandomLengthString(64));
        if (words[0].empty()) words[0].push_back('x');
    } else {
        const std::string line = in.ConsumeRemainingBytesAsString();
        if (!bbs::parse_control_request(line, words)) return 0;
        if (words.empty() || words[0].empty()) fuzz::fault("an empty request parsed", line);
    }
    const std::string request = bbs::control_request(words);
    if (request.empty() || request.back() != '\n') fuzz::fault("a request without its line end", request);
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(request[i]);
        if ((c < 32 && c != '\t') || c == 127) fuzz::fault("a control byte inside a request", request);
    }
    std::vector<std::string> again;
    if (!bbs::parse_control_request(request.substr(0, request.size() - 1), again)) fuzz::fault("a request written from words is refused", request);
    if (again != words) fuzz::fault("a request reads back other words", request);
    return 0;
}
