/*
 * Creates a uniquely named directory under the system temp folder, removes it with all contents on
 * destruction, and writes files below it, creating parent folders as needed.
 */
#include "TempDir.h"

#include "FileBytes.h"

#include <cstdlib>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zk-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern needs a writable buffer.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
    root = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all (root, ignored);
}

std::string TempDir::write (const std::string& relative, const std::vector<unsigned char>& bytes) const
{
    const auto target = root / relative;
    std::filesystem::create_directories (target.parent_path());
    writeBytes (target.string(), bytes);
    return target.string();
}
