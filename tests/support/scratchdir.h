#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace rn::test {

// A folder of its own under the system's temporary folder, removed with all it holds when this
// goes; `path` is empty when it could not be made.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(const std::string &prefix)
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchDir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
};

} // namespace rn::test
