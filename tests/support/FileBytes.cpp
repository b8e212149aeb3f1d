/*
 * Writes bytes to a truncated file; the stream state after close shows whether open, write and
 * close all succeeded.
 */
#include "FileBytes.h"

#include <fstream>

bool writeBytes (const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    out.close();
    return static_cast<bool> (out);
}
