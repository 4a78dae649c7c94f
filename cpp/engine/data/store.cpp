/*
 * Compares cache files with the manifest and creates them from downloads. `check` reads one file,
 * parses it and tests its headers and digests until one test decides the status; `verify` repeats
 * that for the entries asked for. `fetch` settles whatever it can locally before it calls the
 * downloader, then converts, reads the result back and hands it to `write_atomic`. The append
 * files are opened through `open_beneath`, which keeps them inside the manifest's folder. Writers
 * share one process-wide mutex, the only state kept between calls.
 */
#include "engine/data/store.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>

#include "chem/tables/table_text.hpp"
#include "core/contract/digest.hpp"
#include "core/io/file_handle.hpp"
#include "core/span/utf8.hpp"
#include "engine/data/convert.hpp"
#include "engine/data/render.hpp"

namespace korvalin::engine::data {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

enum class Converter : std::uint8_t { None, Tsv, StereoChemicalProps };

// Why the entry's file name could lie outside the data directory, if it could.
std::optional<std::string_view> file_name_fault(const Entry& entry) {
    if (!is_file_word(entry.name)) return kBadName;
    if (!is_file_word(entry.extension)) return kBadExtension;
    return std::nullopt;
}

// Why an appended file could not be read: it lies outside the manifest's
// folder (through a symbolic link), or the read failed.
struct AppendFailure {
    // True turns the failure into a message about the path in `fetch`; false reports `error` as an
    // ordinary read failure.
    bool outside = false;
    core::IoError error;
};

// `relative` (a confined path) opened below `base` without leaving it: a
// symbolic link is followed only as long as it stays inside. The kernel
// resolves the path beneath the folder where it can (openat2); else the
// resolved path is compared with the folder's.
std::expected<core::FileHandle, AppendFailure> open_beneath(const fs::path& base, const std::string& relative) {
    // A manifest path without a folder part, such as "manifest.toml", has an empty parent, which
    // `open` would refuse; "." names the same place.
    const fs::path folder = base.empty() ? fs::path(".") : base;
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return std::unexpected(AppendFailure{false, core::IoError::last()});
    const core::FileHandle held(directory);
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    // RESOLVE_BENEATH makes the kernel fail with EXDEV when "..", an absolute path or a symbolic
    // link would leave `directory`. RESOLVE_NO_MAGICLINKS also refuses the special links found
    // under /proc.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return core::FileHandle(static_cast<int>(fd));
    if (errno == EXDEV) return std::unexpected(AppendFailure{true, core::IoError::from_errno(EXDEV)});
    // ENOSYS and EPERM alone lead to the fallback below. Other codes, such as ENOENT for an absent
    // file, are final answers about the path.
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(AppendFailure{false, core::IoError::last()});
    // No openat2 here (an old kernel, or a filter that forbids it).
    std::error_code ec;
    const fs::path inside = fs::canonical(folder, ec);
    if (ec) return std::unexpected(AppendFailure{false, core::IoError::from_errno(ec.value())});
    // `canonical` resolves the links and requires the file to exist, so an absent append file ends
    // here as a read failure.
    const fs::path target = fs::canonical(folder / relative, ec);
    if (ec) return std::unexpected(AppendFailure{false, core::IoError::from_errno(ec.value())});
    // Paths are compared by component, not by character: "/a/data2/x" is not inside "/a/data",
    // though the text begins the same. The target is inside only if every component of the folder
    // was matched.
    const auto [end, rest] = std::mismatch(inside.begin(), inside.end(), target.begin(), target.end());
    if (end != inside.end()) return std::unexpected(AppendFailure{true, core::IoError::from_errno(EXDEV)});
    auto opened = core::FileHandle::open_read(target.string());
    if (!opened) return std::unexpected(AppendFailure{false, opened.error()});
    return std::move(*opened);
}

// The whole of an open file as UTF-8 text.
std::expected<std::string, core::IoError> text_of(const core::FileHandle& file) {
    std::string text;
    std::uint8_t chunk[65536];
    for (;;) {
        auto got = file.read_some(chunk);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        text.append(reinterpret_cast<const char*>(chunk), *got);
    }
    // Checked on the whole text, since a character of several bytes may be split between two
    // chunks.
    if (!core::is_valid_utf8(text))
        return std::unexpected(core::IoError::with_text("stream did not contain valid UTF-8"));
    return text;
}

// Writes of this process, one at a time: fetches of one entry share the
// temporary name.
std::mutex& write_lock() {
    // Created on first use, which C++ guarantees to happen once even when several threads arrive
    // together.
    static std::mutex lock;
    return lock;
}

}  // namespace

std::string Status::display() const {
    switch (state) {
        case State::Missing: return "missing";
        case State::Current: return "current";
        case State::Stale: return "stale: " + detail;
        case State::Invalid: return "invalid: " + detail;
    }
    return {};
}

// Joins text only and doesn't judge the name: an absolute name would replace `data_dir`
// altogether. `check` and `fetch` therefore call `file_name_fault` before they touch the file.
std::string cache_path(const Entry& entry, std::string_view data_dir) {
    return (fs::path(data_dir) / (entry.name + "." + entry.extension)).string();
}

// The first test that fails decides the status, so the order matters: a file with no rows is
// invalid even if its version differs as well. Problems end up in the status, not in an error.
Verified check(const Entry& entry, std::string_view data_dir) {
    Verified out{Status::missing(), entry, cache_path(entry, data_dir)};
    if (const auto fault = file_name_fault(entry)) {
        out.status = Status::invalid(std::string(*fault));
        return out;
    }
    const auto text = read_text(out.path);
    if (!text) {
        out.status = text.error().is_not_found() ? Status::missing() : Status::invalid(text.error().message());
        return out;
    }
    const auto stored = read_back(*text);
    if (!stored) {
        out.status = Status::invalid(stored.error().display());
        return out;
    }
    if (stored->rows == 0) {
        out.status = Status::invalid("the table has no rows");
        return out;
    }
    // The pairs hold the file's value first and the manifest's second, the order the message
    // needs. The source header is not compared, so a difference there alone doesn't make a file
    // stale.
    const std::pair<std::string_view, std::pair<const std::string*, const std::string*>> fields[] = {
        {"name", {&stored->identity.name, &entry.name}},
        {"version", {&stored->identity.version, &entry.version}},
        {"licence", {&stored->identity.licence, &entry.licence}},
    };
    for (const auto& [word, values] : fields) {
        if (*values.first != *values.second) {
            out.status = Status::stale(std::string(word) + " is `" + *values.first + "`, the manifest says `" +
                                       *values.second + "`");
            return out;
        }
    }
    // A file without this line isn't stale for that reason; the digest tests below still have to
    // settle it.
    if (stored->source_sha256) {
        if (*stored->source_sha256 != source_digest(entry)) {
            out.status = Status::stale("it was made from different source bytes than the manifest pins");
            return out;
        }
    }
    // The rows must be those stored: a converted table records their digest,
    // a table kept as downloaded is the download the manifest pins.
    if (const std::optional<std::string> recorded = chem::recorded_rows_digest(*text)) {
        if (*recorded != chem::rows_digest(*text)) {
            out.status = Status::invalid(
                "its rows differ from the rows-sha256 it records: it was edited after it "
                "was stored");
            return out;
        }
    } else if (!entry.converter) {
        if (core::contract::ContentDigest::of(std::string_view(*text)).hex() != source_digest(entry)) {
            out.status = Status::invalid(
                "its text differs from the download the manifest pins: it was edited "
                "after it was stored");
            return out;
        }
    } else {
        // Converted text differs from the download, so the manifest's pin can't vouch for it, and
        // without a recorded digest nothing else can.
        out.status = Status::stale("it records no digest of its rows (stored by an older version)");
        return out;
    }
    out.status = Status::current();
    return out;
}

// The one error is an unknown name. Missing or damaged files are results, so one bad file doesn't
// stop the others from being checked.
std::expected<std::vector<Verified>, DataError> verify(const Manifest& manifest, std::string_view data_dir,
                                                       std::optional<std::string_view> name) {
    std::vector<Verified> out;
    if (name) {
        auto entry = manifest.entry(*name);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.push_back(check(**entry, data_dir));
        return out;
    }
    out.reserve(manifest.entries().size());
    for (const Entry& entry : manifest.entries()) out.push_back(check(entry, data_dir));
    return out;
}

std::expected<Fetched, DataError> fetch(const Manifest& manifest, std::string_view name, std::string_view data_dir,
                                        bool replace, const download::DownloadLimits& limits,
                                        const download::Downloader& downloader) {
    auto found = manifest.entry(name);
    if (!found) return std::unexpected(std::move(found.error()));
    const Entry& entry = **found;

    // The converter name is settled before any file or network access, so a misspelt one costs no
    // download.
    Converter converter = Converter::None;
    if (entry.converter) {
        if (*entry.converter == "stereo_chemical_props") {
            converter = Converter::StereoChemicalProps;
        } else if (*entry.converter == "tsv") {
            converter = Converter::Tsv;
        } else {
            return std::unexpected(entry_failure(
                entry.name, "unknown converter `" + *entry.converter + "`; use tsv or stereo_chemical_props"));
        }
    }

    if (const auto fault = file_name_fault(entry))
        return std::unexpected(entry_failure(entry.name, std::string(*fault)));
    // The paths are all checked before the first is opened. This looks at the text alone; links
    // are dealt with in `open_beneath`.
    for (const std::string& relative : entry.append) {
        if (!is_confined_path(relative)) return std::unexpected(entry_failure(entry.name, std::string(kBadAppend)));
    }
    const std::string path = cache_path(entry, data_dir);
    // When the test itself fails (a NUL byte, no permission), the write decides.
    struct stat st;
    // `lstat` sees a symbolic link itself, so even a link to nothing counts as existing. The NUL
    // test comes first because `c_str()` would end at the NUL and a different path would be
    // tested.
    if (!replace && path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0) {
        return std::unexpected(DataError::exists(path));
    }

    // Append files are read before the download, so an unreadable one fails without using the
    // network.
    std::vector<std::string> appended;
    const fs::path base = fs::path(manifest.path()).parent_path();
    for (const std::string& relative : entry.append) {
        const std::string joined = (base / relative).string();
        auto file = open_beneath(base, relative);
        if (!file && file.error().outside) {
            return std::unexpected(
                entry_failure(entry.name, "`append` path `" + relative + "` leads out of the manifest's folder"));
        }
        if (!file) return std::unexpected(DataError::read(joined, file.error().error));
        auto text = text_of(*file);
        if (!text) return std::unexpected(DataError::read(joined, text.error()));
        for (std::string& row : bare_rows(*text)) appended.push_back(std::move(row));
    }

    auto body = downloader(entry.url, entry.sha256, limits);
    if (!body) return std::unexpected(DataError::download_failed(entry.name, std::move(body.error())));
    const auto downloaded = chem::text_of("download", body->text());
    if (!downloaded) {
        return std::unexpected(
            entry_failure(entry.name, "the download is not UTF-8 text: " + downloaded.error().message));
    }

    std::string stored_text;
    if (converter == Converter::None) {
        // Text kept as downloaded is stored byte for byte, so there is no step that could add rows
        // to it.
        if (!appended.empty()) return std::unexpected(entry_failure(entry.name, "`append` needs a converter"));
        stored_text = std::string(*downloaded);
    } else {
        std::vector<std::string> rows;
        if (converter == Converter::Tsv) {
            rows = tab_rows(*downloaded);
        } else {
            auto converted = stereo_chemical_props(*downloaded);
            if (!converted) return std::unexpected(entry_failure(entry.name, std::move(converted.error())));
            rows = std::move(*converted);
        }
        // Appended rows follow the downloaded ones, in the order the manifest lists their files.
        // The rows digest is taken in `table_text`, after this, and so covers both.
        rows.insert(rows.end(), std::make_move_iterator(appended.begin()), std::make_move_iterator(appended.end()));
        stored_text = table_text(entry, rows);
    }

    // The same parser that `check` uses reads the text before anything is written. For an entry
    // without converter this means that the download must itself carry the table headers and the
    // entry's name.
    const auto stored = read_back(stored_text);
    if (!stored) return std::unexpected(read_back_failure(entry.name, stored.error()));
    if (stored->rows == 0 || stored->identity.name != entry.name) {
        return std::unexpected(
            entry_failure(entry.name, "the stored table must declare the name `" + entry.name + "` and have rows"));
    }

    if (auto written = write_atomic(path, stored_text); !written) return std::unexpected(std::move(written.error()));
    return Fetched{path, stored_text.size(), stored->rows};
}

// The new bytes reach `path` only through the final rename, so a failure before it leaves the old
// file in place.
std::expected<void, DataError> write_atomic(std::string_view path, std::string_view bytes) {
    const std::string destination(path);
    const auto failed = [&](const core::IoError& error) {
        return std::unexpected(DataError::write(destination, error));
    };
    const auto failed_os = [&](int code) { return failed(core::IoError::from_errno(code)); };
    if (destination.find('\0') != std::string::npos) return failed(core::IoError::with_text(std::string(kNulInPath)));

    const fs::path parent = fs::path(destination).parent_path();
    // A bare file name has no parent, and there is no directory to create.
    if (!parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) return failed_os(error.value());
    }

    // The temporary file sits beside its destination because `rename` can't move a file between
    // filesystems: "d/x.tsv" is written as "d/x.tsv.part".
    const std::string part = destination + ".part";
    // Held until the function returns, rename included; otherwise a second writer could unlink the
    // temporary file while this one fills it. Other processes are not held back by it.
    std::lock_guard<std::mutex> hold(write_lock());
    // A leftover of an interrupted write (or a link put there) is never written
    // through: the temporary file is always a new file of ours.
    if (::unlink(part.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return failed_os(errno);
    // O_EXCL makes the open fail if anything, even a link, has taken the name since the unlink.
    // The umask narrows the 0666 mode.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return failed_os(errno);

    core::FileHandle file(fd);
    const auto discard = [&](const core::IoError& error) {
        file.close();
        ::unlink(part.c_str());
        return failed(error);
    };
    const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (auto written = file.write_all(std::span<const std::uint8_t>(first, bytes.size())); !written) {
        return discard(written.error());
    }
    // The contents are flushed before the rename, so that after a crash the final name doesn't
    // stand for data that never reached the disk. `IoError::last()` is evaluated before `discard`
    // runs, so its cleanup can't change the code reported.
    if (::fsync(file.fd()) != 0) return discard(core::IoError::last());
    // `release` gives the descriptor up so that it is closed here, where a late write error can
    // still be seen and stop the rename.
    if (::close(file.release()) != 0) return discard(core::IoError::last());
    // Replaces an existing file in one step: a reader opening the path gets either the old table
    // or the new one. If the destination is a symbolic link, the link is replaced, not its target.
    if (::rename(part.c_str(), destination.c_str()) != 0) return discard(core::IoError::last());
    return {};
}

}  // namespace korvalin::engine::data
