// Points every model download at a test server for as long as it lives.
#pragma once

#include <stdlib.h>

#include <string>

#include "ai/model_manager.h"

namespace sorvane::test {

class ModelHostOverride {
public:
    explicit ModelHostOverride(const std::string& base) { ::setenv(ai::model_base_url_variable, base.c_str(), 1); }
    ~ModelHostOverride() { ::unsetenv(ai::model_base_url_variable); }
    ModelHostOverride(const ModelHostOverride&) = delete;
    ModelHostOverride& operator=(const ModelHostOverride&) = delete;
};

}  // namespace sorvane::test
