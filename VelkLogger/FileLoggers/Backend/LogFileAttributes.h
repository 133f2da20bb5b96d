#pragma once

#include <filesystem>
#include <optional>

#include "Platform/Date.h"

namespace velk::logger {

// What the back end records about a log file beyond its bytes: when it was started and whether it has
// been rolled (archived).
//
// Both live in user extended attributes. Where the file system keeps none (some tmpfs and overlay
// mounts), the creation date comes from the file's birth time, else from its last modification, and
// the archived mark is not kept across processes: a rolled file is recognised by its size or age, and
// within a process the output knows what it rolled.
namespace logfile {

// Records `date` as the file's creation date; false when the file system keeps no user attributes.
bool setCreationDate(int fd, platform::Date date);
platform::Date creationDate(const std::filesystem::path& path);

bool setArchived(const std::filesystem::path& path);
bool isArchived(const std::filesystem::path& path);

}  // namespace logfile
}  // namespace velk::logger
