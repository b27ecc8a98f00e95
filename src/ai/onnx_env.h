// The one ONNX Runtime environment of the process; the runtime's own records go to our log.
#pragma once

#include <onnxruntime_cxx_api.h>

namespace sorvane::ai {

// Created on first use. Throws Ort::Exception when the runtime cannot start.
Ort::Env& onnx_env();

}  // namespace sorvane::ai
