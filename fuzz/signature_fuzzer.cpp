// The signature test on arbitrary files: a verdict for every file, no read past its head.
#include "audio/signature.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    auto known = sorvane::audio::has_audio_signature(file.hold(data, size));
    if (!known || (*known && size < 4)) std::abort();
    return 0;
}
