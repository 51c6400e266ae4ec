/*
 * Handles a frame in two calls: take copies the pixels while the program is held, then write
 * encodes that copy and publishes the file. A failed copy is remembered in takeError_ and reported
 * by write, so the two must be called in pairs for the same frame. Both check the frame limit
 * against the shared budget, which write alone charges.
 */
#include "host/runner/frame_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "host/runner/exit_status.h"
#include "host/runner/png_writer.h"

namespace vantu::runner {

// The folder is cut off first, so a dot in a folder's name does not count: "/a.b/demo.exe" gives
// "demo". Only the last extension goes: "x.tar.gz" gives "x.tar".
std::string fileStem(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool FrameOutput::prepareFolder(const std::string& folder, std::string& error)
{
    // EEXIST also comes when the name belongs to a plain file, which is why the type is checked
    // below.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st { };
    if (stat(folder.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "not a folder";
        return false;
    }
    // Creating and renaming entries in a folder needs both write and search permission.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<RunEnd> FrameOutput::take(const protocol::event::Frame& frame, std::span<const uint8_t> pixels)
{
    if (budget_.frames >= budget_.limits.frames)
        return budget_.framesReached();
    takeError_.clear();
    // write takes an empty takeError_ to mean the copy succeeded, so a failure without a reason
    // gets one here.
    if (!folder_.empty() && !png_.take(frame.width, frame.height, pixels, takeError_) && takeError_.empty())
        takeError_ = "cannot copy the frame";
    return std::nullopt;
}

std::optional<RunEnd> FrameOutput::write(const protocol::event::Frame& frame, std::string& note)
{
    if (budget_.frames >= budget_.limits.frames)
        return budget_.framesReached();
    if (folder_.empty()) {
        ++budget_.frames; // counted against --max-frames all the same
        return std::nullopt;
    }
    std::string path = folder_ + "/" + stem_ + "-" + arch_ + "-window" + std::to_string(frame.window) + "-frame" +
                       std::to_string(frame.frameNumber) + ".png";
    // A name of this run's own, so that two runs writing the same picture
    // never rename each other's half-written file.
    std::string partial = path + "." + std::to_string(getpid()) + ".part";
    // What this one file may take: with a limit of 1000 bytes and 900 written, 100.
    uint64_t left = budget_.limits.bytes - budget_.bytes;
    uint64_t written = 0;
    std::string error = takeError_;
    // After a failed copy there is nothing valid to encode, so its error goes straight to the
    // failure path.
    PngWritten result = error.empty() ? png_.write(partial, left, written, error) : PngWritten::Failed;
    // A file of the same name from an earlier run goes first: renaming
    // over it would make ext4 write the new file out to disk at once.
    if (result == PngWritten::Yes)
        unlink(path.c_str());
    if (result == PngWritten::Yes && std::rename(partial.c_str(), path.c_str()) != 0) {
        result = PngWritten::Failed;
        error = std::strerror(errno);
    }
    if (result != PngWritten::Yes) {
        // Every failure removes the partial file, whether encoding or the rename failed.
        std::remove(partial.c_str());
        if (result == PngWritten::OverBudget)
            return budget_.bytesReached();
        return RunEnd{outputFailed, "cannot write " + path + ": " + error + "; the program was ended"};
    }
    // Charged only once the file has its final name, so a failed frame uses up no budget.
    budget_.bytes += written;
    ++budget_.frames;
    note = "frame " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " written to " + path;
    return std::nullopt;
}

} // namespace vantu::runner
