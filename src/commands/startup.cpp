#include "commands/startup.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "commands/launch_hooks.hpp"

namespace dovex::commands {

namespace {

constexpr std::string_view kReadOnlyFolder = "read-only folder";
constexpr std::string_view kDiskFull = "disk full";

// The words the user needs for what the system answered about a folder.
std::optional<std::string_view> storage_reason(int error) {
  switch (error) {
    case EROFS:
    case EACCES:
      return kReadOnlyFolder;
    case ENOSPC:
      return kDiskFull;
    default:
      return std::nullopt;
  }
}

// The database reports a full disk in its own words; a folder that refuses
// writing only shows when it is asked.
std::optional<std::string_view> database_storage_reason(const std::filesystem::path& folder,
                                                        const std::string& error) {
  if (error.find(sqlite3_errstr(SQLITE_FULL)) != std::string::npos) return kDiskFull;
  if (::access(folder.c_str(), W_OK) != 0) return storage_reason(errno);
  return std::nullopt;
}

std::string sentence(std::string_view subject, std::optional<std::string_view> reason) {
  return reason ? fmt::format("{}: {}.", subject, *reason) : fmt::format("{}.", subject);
}

// The data folder could not be created.
StartupFailure data_folder_failure(const std::filesystem::path& folder,
                                   const std::error_code& error) {
  return {fmt::format("Failed to create app data dir: {}", error.message()),
          sentence(fmt::format("The data folder {} cannot be created", folder.string()),
                   storage_reason(error.value()))};
}

// The database could not be opened or brought up to date; `error` is the
// database's own text.
StartupFailure database_failure(const std::filesystem::path& file, const std::string& error) {
  return {fmt::format("Failed to initialize database: {}", error),
          sentence(fmt::format("The database {} cannot be used", file.string()),
                   database_storage_reason(file.parent_path(), error))};
}

// A database path that is a symbolic link is followed only to a regular file:
// a dangling link would have an empty library made at its target, and a link
// to a device would have the journal written beside the device. The answer is
// the path to open, or why there is none.
Result<std::filesystem::path> database_to_open(const std::filesystem::path& database) {
  std::error_code error;
  const auto entry = std::filesystem::symlink_status(database, error);
  if (error || !std::filesystem::is_symlink(entry)) return database;
  if (std::filesystem::is_regular_file(std::filesystem::status(database, error)) && !error) {
    auto target = std::filesystem::canonical(database, error);
    if (!error) return target;
  }
  return fail("the database path is a symbolic link that does not lead to a regular file");
}

}  // namespace

StartupFailure setup_failure(const std::string& message, const std::string& detail) {
  return {detail.empty() ? message : fmt::format("{}: {}", message, detail), ""};
}

StartupFailure hand_over_failure(const std::string& reason) {
  return {fmt::format("Failed to hand over to the running instance: {}", reason),
          "Dovex is already running but did not take this start in time. Nothing was opened, "
          "so that two programs never work on the same library at once; try again in a moment."};
}

std::expected<OpenDataFolder, StartupFailure> open_data_folder(const std::string& data_home,
                                                               const std::string& identifier) {
  if (data_home.empty()) return std::unexpected(setup_failure("Failed to get app data dir"));
  const std::filesystem::path folder = std::filesystem::path(data_home) / identifier;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(data_folder_failure(folder, error));
  const std::filesystem::path database = folder / kDatabaseFileName;
  const auto to_open = database_to_open(database);
  if (!to_open) return std::unexpected(database_failure(database, to_open.error()));
  auto db = db::init_db(*to_open);
  if (!db) return std::unexpected(database_failure(database, db.error()));
  auto lock = platform::DataFolderLock::acquire(folder / platform::kDataFolderLockName,
                                                [&] { recover_earlier_program(**db); });
  if (!lock) return std::unexpected(setup_failure("Failed to lock app data dir", lock.error()));
  return OpenDataFolder{.db = std::move(*db), .lock = std::move(*lock)};
}

}  // namespace dovex::commands
