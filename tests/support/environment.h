// Environment variables a test changes, as they were, back when it ends.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace palven::testing {

class EnvironmentKept {
public:
    // Keeps the named variables and unsets them.
    explicit EnvironmentKept(std::initializer_list<const char*> names) : names_(names.begin(), names.end()) {
        for (const std::string& name : names_)
            if (const char* value = std::getenv(name.c_str())) kept_.emplace_back(name, value);
        for (const std::string& name : names_) ::unsetenv(name.c_str());
    }
    ~EnvironmentKept() {
        for (const std::string& name : names_) ::unsetenv(name.c_str());
        for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    EnvironmentKept(const EnvironmentKept&) = delete;
    EnvironmentKept& operator=(const EnvironmentKept&) = delete;

private:
    std::vector<std::string> names_;
    std::vector<std::pair<std::string, std::string>> kept_;
};

}  // namespace palven::testing
