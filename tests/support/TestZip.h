#pragma once
// Zip archives made by a test with libzip: files, folders and symbolic
// links under any name, "../" and absolute ones included.
#include <sys/stat.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::testing {

struct ZipEntry {
    enum class Kind { file, folder, link };
    std::string name;
    std::string contents;  // a link's target
    Kind kind = Kind::file;
};

inline ZipEntry zipFile(std::string name, std::string contents) { return {std::move(name), std::move(contents)}; }
inline ZipEntry zipFolder(std::string name) { return {std::move(name), "", ZipEntry::Kind::folder}; }
inline ZipEntry zipLink(std::string name, std::string target) {
    return {std::move(name), std::move(target), ZipEntry::Kind::link};
}

// Bytes that don't compress (a fixed xorshift sequence), so an archive
// holding them is about as large as they are.
inline std::string incompressibleBytes(std::size_t count) {
    std::string bytes;
    bytes.reserve(count);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes += static_cast<char>(x & 0xFF);
    }
    return bytes;
}

inline void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("zip_open");
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.kind == ZipEntry::Kind::folder) {
            index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(zip, entry.contents.data(), entry.contents.size(), 0);
            index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(zip));
        const unsigned mode = entry.kind == ZipEntry::Kind::link     ? (S_IFLNK | 0777)
                              : entry.kind == ZipEntry::Kind::folder ? (S_IFDIR | 0755)
                                                                     : (S_IFREG | 0644);
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
}

// Every entry of an archive by name, with its contents (a folder's empty),
// in the archive's order of names; std::runtime_error when it can't be read.
inline std::map<std::string, std::string> readZip(const std::filesystem::path& path) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip) throw std::runtime_error("zip_open: " + std::to_string(error));
    std::map<std::string, std::string> entries;
    const auto count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
        std::string contents(static_cast<std::size_t>(stat.size), '\0');
        if (stat.size > 0) {
            zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
            if (!file) throw std::runtime_error(std::string("zip_fopen: ") + zip_strerror(zip));
            const auto read = zip_fread(file, contents.data(), stat.size);
            zip_fclose(file);
            if (read != static_cast<zip_int64_t>(stat.size)) throw std::runtime_error("zip_fread");
        }
        entries[stat.name] = std::move(contents);
    }
    zip_discard(zip);
    return entries;
}

}  // namespace tolvane::testing
