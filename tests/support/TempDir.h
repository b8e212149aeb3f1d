#pragma once
// A fresh temporary directory for one test, removed with everything in it.

#include <filesystem>
#include <string>
#include <vector>

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return root; }
    std::string file (const std::string& relative) const { return (root / relative).string(); }

    // Writes bytes to a file below the directory (parent folders created).
    std::string write (const std::string& relative, const std::vector<unsigned char>& bytes) const;

private:
    std::filesystem::path root;
};
