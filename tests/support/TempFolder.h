#pragma once

#include <string>
#include <string_view>

namespace testing_support {

/// A fresh folder under the tests' own temporary folder (in the build tree, or $TESVO_TEST_TMPDIR),
/// removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(std::string_view hint = "tesvo");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

    void Write(std::string_view name, std::string_view bytes) const;
    std::string Read(std::string_view name) const;
    bool Exists(std::string_view name) const;

    // The same on any path.
    static void WriteFile(const std::string& path, std::string_view bytes);
    static std::string ReadFile(const std::string& path);
    static bool PathExists(const std::string& path);

private:
    std::string path_;
};

}  // namespace testing_support
