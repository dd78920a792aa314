// Feeds arbitrary device traffic to the reply line assembly in chunks, the way reads of
// up to 128 bytes bring it, and parses every line it cuts off; also parses the whole input
// as one line. The first byte chooses the chunk size.
#include "device/tallux_lib.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void ParseLine(kivalo::CTalluxLib& lib, std::span<const uint8_t> line) {
    kivalo::DeviceReply reply;
    const kivalo::ErrorNumber result =
        lib.ParseReply(static_cast<int32_t>(line.size()), line.data(), reply);
    Check(result == 0 || result == 200001);
    Check(static_cast<uint8_t>(reply.Kind) <= 7);
    kivalo::DeviceReply alone;
    Check(kivalo::CTalluxLib::ParseReplyLine(line, alone) == result);
    if (result == 0) {
        Check(alone.Kind == reply.Kind && alone.User == reply.User &&
              alone.Capture == reply.Capture && alone.Time == reply.Time && alone.Ok == reply.Ok);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 128;
    std::span<const uint8_t> stream(data + 1, size - 1);

    kivalo::CTalluxLib lib;
    kivalo::ReplyLineAssembler line;
    for (size_t start = 0; start < stream.size(); start += chunk) {
        const auto read = stream.subspan(start, std::min(chunk, stream.size() - start));
        for (uint8_t byte : read) {
            if (line.HasCompleteLine()) {
                ParseLine(lib, line.Line());
                line.Clear();
            }
            line.Push(byte);
            Check(line.Length() >= 0 &&
                  line.Length() <= kivalo::ReplyLineAssembler::kLineBufferSize);
        }
        if (line.HasCompleteLine()) {
            ParseLine(lib, line.Line());
            line.Clear();
        }
    }
    ParseLine(lib, stream);
    return 0;
}
