// The inputs of the benchmarks, made at run time from fixed seeds (nothing is downloaded):
// a minecraft.jar and a five-times-larger one, a Forge zip, a Hearthvale archive and two
// sets of download folders.
#pragma once

#include <string>

namespace hvbench {

struct ArchiveInfo {
    std::string path;
    long members = 0;     // files in the archive
    long long bytes = 0;  // size of the archive file
};

struct DownloadSet {
    std::string root;     // holds home/ (Desktop, Downloads, Documents), shared/ and tmp/
    int items = 0;        // items of home/Downloads
};

struct Inputs {
    std::string folder;
    ArchiveInfo jar;
    ArchiveInfo jarLarge;     // five times the members and the bytes of `jar`
    ArchiveInfo jarHeavy;     // the members of `jar` and one more, which makes it five times the bytes
    ArchiveInfo forge;
    ArchiveInfo hearthvale;
    long hearthvaleModFiles = 0;       // files under "Put in mods folder/hearthvale"
    long long hearthvaleModBytes = 0;  // and their bytes
    DownloadSet downloadsSmall;
    DownloadSet downloadsLarge;
    // A zip of many members (a photo backup) that is no Forge or Hearthvale archive, kept in
    // the root of `downloadsHuge` (whose home/Downloads is empty) to be moved in by a run, and
    // a layout whose download folders stay empty.
    DownloadSet downloadsHuge;
    DownloadSet downloadsEmpty;
    ArchiveInfo hugeZip;
};

// The top folder of the Hearthvale archive and the subtree that an installation extracts.
inline const char* hearthvaleTop() { return "Hearthvale 4.3.2"; }
inline const char* hearthvaleArchiveName() { return "Hearthvale4.3.2.zip"; }

// Makes the inputs in `folder` (reused when a complete set of the same kind is already there).
// Quick inputs are a tenth of the size or less. False with `error` on failure.
bool makeInputs(const std::string& folder, bool quick, Inputs& inputs, std::string& error);

// Makes the folders of a fresh fixture home below `root`: home/{Desktop,Downloads,Documents,
// .local/share,.config}, shared/ and tmp/.
bool makeHomeLayout(const std::string& root, std::string& error);

// Deletes a tree without following links; true when it is gone.
bool removeTree(const std::string& path);
bool makeFolders(const std::string& path);
bool copyFile(const std::string& from, const std::string& to);

} // namespace hvbench
