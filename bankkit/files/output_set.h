// Files written together into one folder, all or none.
//
// One rule for every output folder of bankkit: the folder is opened once,
// with O_DIRECTORY and O_NOFOLLOW, so a symbolic link as the last part of
// its path is refused (links to folders above that part are followed, as
// the path says); bankkit makes the folder it writes into when that is
// asked for (unpack's DIR, show's audio folder) and it is missing, but
// never a missing folder above it. A folder inside it for some of the files
// (show's audio) is opened, or made, the same way through its descriptor.
// Every output is checked before the first is written: an existing one is
// replaced only when that is asked for, and never when it is a directory, a
// link, the input or anything but a regular file.
//
// Each file is then written whole through the one writer (strict policy)
// into a hidden temporary file made with O_EXCL and O_NOFOLLOW beside its
// name, and only when all of them are complete are they put in place by
// renaming. A name that was free when its file was begun is put in place
// with a rename that refuses a name that appeared meanwhile (also with
// --force); a file that existed is replaced, with --force, by a rename that
// replaces the name itself, never what a link points to. Every file about
// to be replaced is first kept under a hidden backup name (a hard link in
// the same folder); when a backup cannot be made the run stops before
// anything is replaced. A failure at any point takes back what the run did:
// temporary files are removed, new files are removed again, replaced ones
// are put back from their backups, and folders the run made are removed;
// whatever could not be taken back is named in the message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bankkit/basics/failure.h"
#include "common/output_writer.h"

namespace bankkit {

struct OutputOptions {
  mode_t file_mode = 0600;        // of a new file: 0666 & ~umask, read once at start
  bool replace_existing = false;  // --force
  bool create_directory = false;  // make the folder when it is missing (not those above it)
};

class OutputSet {
 public:
  using Piece = tools::OutputPiece;

  struct Written {
    std::string path;
    int64_t size = 0;
  };

  // An empty directory is the current one, and paths are then the names.
  OutputSet(std::string directory, OutputOptions options);
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // `name` is a file of the directory ("x.wav") or of one folder inside it
  // ("audio/x.wav"); such a folder is made when it is missing, and removed
  // again on failure.
  void add(std::string name, std::vector<Piece> pieces);
  void add_bytes(std::string name, std::vector<uint8_t> bytes);

  // A file (device and inode) that no output may replace: the input.
  void protect(uint64_t device, uint64_t inode);

  // Opens the directory and its folders and returns every reason why the
  // outputs may not be written, one message each ("PATH: reason"); empty
  // when they may.
  std::vector<std::string> check();

  // Writes every file (after check()), in the order they were added. On
  // failure, after taking back what it did, the failure names the path
  // and says why, ending in "; nothing was written" or in what was left
  // where the run could not take everything back.
  Status write();

  const std::vector<Written>& written() const { return written_; }
  std::string path_of(const std::string& name) const;

 private:
  struct Folder {
    std::string name;  // inside the directory; "" for the directory itself
    int fd = -1;
    bool missing = false;  // made by write()
    bool created = false;  // made by this run
  };
  struct File {
    std::string name;
    size_t folder = 0;
    std::string leaf;
    std::vector<Piece> pieces;
  };

  struct Pending;  // a file of a run, from its temporary file to its place
  using Run = std::vector<Pending>;

  // check(), by parts: the directory, the folders in it, the files.
  std::vector<std::string> check_directory();
  std::vector<std::string> check_folders();
  std::vector<std::string> check_files() const;
  std::string refusal_of(const File& file) const;  // "" when it may be written

  // write(), by steps; each failure is taken back by take_back().
  Status open_folders();
  Status write_temporaries(Run& run) const;
  Status keep_backups(Run& run) const;
  Status put_in_place(Run& run) const;
  Failure take_back(Run& run, Failure failure);
  std::vector<std::string> take_back_files(Run& run) const;
  std::vector<std::string> remove_made_folders();

  std::string folder_path(const Folder& folder) const;

  std::string directory_;
  OutputOptions options_;
  std::vector<Folder> folders_;
  std::vector<File> files_;
  std::vector<Written> written_;
  tools::InputIdentities protected_;
  bool checked_ = false;
  bool allowed_ = false;
};

}  // namespace bankkit
