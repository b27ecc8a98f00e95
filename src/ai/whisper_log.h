// whisper.cpp's and ggml's records go to our log (target "log", field log.target "whisper.cpp")
// instead of standard error, like those of ONNX Runtime.
#pragma once

namespace sorvane::ai {

// whisper.cpp and ggml share one callback.
void forward_whisper_log();

}  // namespace sorvane::ai
