/*
 * Builds a set of benchmark inputs on disk from seeded generators. These are jar-style zip
 * archives, a mod archive that holds a nested zip, download folders of mixed files, and one very
 * large zip written byte by byte. makeInputs is the entry point. It fills the Inputs paths and
 * always calls makeHugeSet, which keeps its own stamp. It then reuses the main set if inputs.stamp
 * matches, or rebuilds every archive in a fixed order and writes the stamp last. Archives pass
 * through ZipWriter, a small libzip wrapper that gives every member the same time. removeTree,
 * makeFolders, copyFile and makeHomeLayout are shared helpers outside the anonymous namespace.
 */
#include "inputs.h"

#include "prng.h"

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hvbench {
namespace {

// Raised whenever the generated inputs change, so that a kept set is made again.
constexpr const char* kInputsVersion = "hvbench-inputs 5";
// Every file and folder entry gets this one modification time, so archive contents do not depend
// on when they were made.
constexpr time_t kMemberTime = 1330000000; // every member carries the same date

// ---- Files ------------------------------------------------------------------------------------

bool writeAll(int fd, const char* data, size_t size)
{
    // write may accept fewer bytes than asked, so this loops. An interrupted call is retried, and
    // a return of zero counts as failure so the loop cannot spin forever.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates or truncates the file with mode 0644. The result is false if opening, any write or the
// close fails, and a failed write still closes the descriptor.
bool writeFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, bytes.data(), bytes.size());
    return ::close(fd) == 0 && ok;
}

// Returns the whole file as raw bytes, or an empty string if it cannot be opened, so a missing
// file and an empty one look the same. makeHearthvale also reads its whole inner zip through here.
std::string readSmallFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Gives -1 when stat fails. makeHugeSet relies on a result above zero to accept a kept zip.
long long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// nftw callback. With FTW_DEPTH a directory arrives as FTW_DP after its contents, so rmdir finds
// it empty; everything else is unlinked. A nonzero return (the errno) stops the walk and becomes
// nftw's result.
int removeOne(const char* path, const struct stat*, int flag, FTW*)
{
    return (flag == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : errno;
}

// ---- Zip archives -----------------------------------------------------------------------------

class ZipWriter {
public:
    // An archive that was never closed successfully is discarded here, so a build that fails
    // midway writes no archive from this writer.
    ~ZipWriter()
    {
        if (m_zip)
            zip_discard(m_zip);
    }

    // Removes any old file at the path first. On failure error() names the path.
    bool open(const std::string& path)
    {
        ::unlink(path.c_str());
        int code = 0;
        m_zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!m_zip)
            m_error = "cannot create " + path;
        return m_zip != nullptr;
    }

    // Adds a directory entry with the shared time. Folders are not counted in files().
    bool addFolder(const std::string& name)
    {
        const zip_int64_t index = zip_dir_add(m_zip, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            return fail(name);
        zip_file_set_mtime(m_zip, static_cast<zip_uint64_t>(index), kMemberTime, 0);
        return true;
    }

    // libzip reads member data only when the archive is closed, so the bytes are copied into a
    // malloc'd buffer that the source owns (last argument 1). An empty member still gets a
    // one-byte allocation, so a null result always means out of memory.
    bool addFile(const std::string& name, const std::string& bytes, bool deflate = true)
    {
        void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (!copy)
            return fail(name);
        std::memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* source = zip_source_buffer(m_zip, copy, bytes.size(), 1);
        if (!source) {
            std::free(copy);
            return fail(name);
        }
        const zip_int64_t index = zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // After a failed zip_file_add the source is still the caller's and must be freed here.
        // Once the add succeeds, the archive owns it.
        if (index < 0) {
            zip_source_free(source);
            return fail(name);
        }
        // Compression and time are set by index after the add, and their results are not checked.
        // deflate=false stores the member as is, as makeHearthvale does for its inner zip.
        zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        zip_file_set_mtime(m_zip, static_cast<zip_uint64_t>(index), kMemberTime, 0);
        ++m_files;
        return true;
    }

    // All member data is written here. On failure m_zip stays set, so the destructor discards the
    // archive.
    bool close()
    {
        if (zip_close(m_zip) != 0)
            return fail("closing: " + std::string(zip_strerror(m_zip)));
        m_zip = nullptr;
        return true;
    }

    long files() const { return m_files; }
    const std::string& error() const { return m_error; }

private:
    // Always returns false, so callers can write `return fail(...)`. The libzip message is
    // appended only while an archive is open.
    bool fail(const std::string& what)
    {
        m_error = "zip: " + what + ": " + (m_zip ? zip_strerror(m_zip) : "");
        return false;
    }

    zip_t* m_zip = nullptr;
    // Counts members added by addFile only; folder entries are left out.
    long m_files = 0;
    std::string m_error;
};

// ---- Contents ---------------------------------------------------------------------------------

std::string identifier(Prng& random, int low, int high)
{
    // Holds 52 letters, so next() % 52 can pick any of them. The length comes from
    // random.range(low, high).
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    const int length = static_cast<int>(random.range(low, high));
    for (int i = 0; i < length; ++i)
        text.push_back(letters[random.next() % 52]);
    return text;
}

// Words that class files and text files repeat, as real ones repeat their names.
const std::vector<std::string>& vocabulary()
{
    // Built once with the fixed seed 7, so every archive in every run draws from the same 700
    // words. chance() decides which words get a package-style prefix or a descriptor wrapper.
    static const std::vector<std::string> words = [] {
        Prng random(7);
        std::vector<std::string> list;
        for (int i = 0; i < 700; ++i) {
            std::string word = identifier(random, 3, 14);
            if (random.chance(30))
                word = "net/minecraft/src/" + word;
            else if (random.chance(20))
                word = "(L" + word + ";)V";
            list.push_back(word);
        }
        return list;
    }();
    return words;
}

// Bytes that compress about as well as class files do (three to one).
std::string classBytes(Prng& random, size_t size)
{
    // Starts from a fixed eight-byte header. Each word is then written as byte 0x01, a one-byte
    // length and the word; otherwise a short run of noise bytes follows.
    const std::vector<std::string>& words = vocabulary();
    std::string bytes("\xCA\xFE\xBA\xBE\x00\x00\x00\x32", 8);
    bytes.reserve(size + 64);
    char noise[8];
    while (bytes.size() < size) {
        if (random.chance(68)) {
            const std::string& word = words[random.next() % words.size()];
            bytes.push_back('\x01');
            // The longest word is an 18-character prefix plus a short identifier, which fits
            // easily in one byte.
            bytes.push_back(static_cast<char>(word.size()));
            bytes.append(word);
        } else {
            const size_t n = static_cast<size_t>(random.range(2, 6));
            random.fill(noise, n);
            bytes.append(noise, n);
        }
    }
    // The last word usually overshoots, so the result is cut back to exactly `size`. A size below
    // 8 keeps only part of the header.
    bytes.resize(size);
    return bytes;
}

// Repeats vocabulary words separated by newline, '=' or space, then cuts to exactly `size`,
// possibly mid-word. A size of 0 gives an empty string.
std::string textBytes(Prng& random, size_t size)
{
    const std::vector<std::string>& words = vocabulary();
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        text.append(words[random.next() % words.size()]);
        text.push_back(random.chance(12) ? '\n' : (random.chance(20) ? '=' : ' '));
    }
    text.resize(size);
    return text;
}

// Exactly `size` generator bytes, which deflate cannot shrink.
std::string randomBytes(Prng& random, size_t size)
{
    std::string bytes(size, '\0');
    random.fill(bytes.data(), size);
    return bytes;
}

// 27 characters from the base64 alphabet plus '=' make 28 characters, the length of base64 text
// for a 20-byte SHA-1 value. The characters are random, not computed from any data.
std::string digestText(Prng& random)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (int i = 0; i < 27; ++i)
        text.push_back(alphabet[random.next() % 64]);
    return text + "=";
}

// ---- minecraft.jar ----------------------------------------------------------------------------

const char* const kClassFolders[] = {
    "",  "", "", "", "", "", "", "", "", // obfuscated classes at the top level
    "net/minecraft/src/", "net/minecraft/src/", "net/minecraft/src/",
    "net/minecraft/client/", "net/minecraft/client/renderer/entity/", "net/minecraft/isom/",
    "paulscode/sound/", "paulscode/sound/codecs/", "paulscode/sound/libraries/",
    "com/jcraft/jogg/", "com/jcraft/jorbis/", "org/lwjgl/util/vector/",
};
// Picture and sound members take these folders in turn by member index (i % count).
const char* const kPictureFolders[] = {
    "gui/", "mob/", "terrain/", "armor/", "art/kz/", "environment/", "item/", "misc/", "title/bg/", "font/",
};
const char* const kSoundFolders[] = {"sound/random/", "sound/step/", "music/calm/", "sound/mob/zombie/"};

// The path of class number `index`: the same index names the same path in every jar, so the
// larger jar holds every path of the smaller one.
std::string classPath(long index)
{
    // The list has 21 entries, nine of them empty. The multiplicative hash spreads consecutive
    // indexes over them and depends only on the index.
    const size_t folders = sizeof kClassFolders / sizeof *kClassFolders;
    // Example: for index 1, 2654435761 >> 7 = 20737779, and 20737779 % 21 = 6, an empty folder, so
    // the name is built from letters.
    const std::string folder = kClassFolders[(static_cast<unsigned long>(index) * 2654435761UL >> 7) % folders];
    std::string name;
    long n = index;
    // With no folder the name is the index written in base-26 letters, least significant first,
    // padded to two letters. So 0 gives "aa.class", 1 gives "ba.class" and 27 gives "bb.class".
    if (folder.empty()) {
        do {
            name.push_back(static_cast<char>('a' + n % 26));
            n /= 26;
        } while (n > 0);
        if (name.size() < 2)
            name.push_back('a');
    } else {
        // Seeded by the index alone, so the name does not depend on the jar's own generator. The
        // appended index keeps names distinct even when the letters repeat.
        Prng random(static_cast<std::uint64_t>(index) + 1000);
        name = identifier(random, 4, 12);
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        name += std::to_string(index);
    }
    return folder + name + ".class";
}


// Closes a written archive and describes it in `info`.
bool finishArchive(ZipWriter& zip, const std::string& path, ArchiveInfo& info, std::string& error)
{
    // info receives the path, the count of file members (folders excluded) and the size on disk.
    // That size is only known after close, which is when libzip writes the file.
    const long files = zip.files();
    if (!zip.close()) {
        error = zip.error();
        return false;
    }
    info = {path, files, fileSize(path)};
    return true;
}

// `heavyBytes`: one more member of that many incompressible bytes (0: none).
bool makeJar(const std::string& path, std::uint64_t seed, long classes, long pictures, long sounds,
             long long heavyBytes, ArchiveInfo& info, std::string& error)
{
    // All members are generated before anything is written, because the manifest and signature
    // file must list every name first. makeInputs gives jarHeavy the same seed and counts as jar,
    // so its classes, pictures and sounds are identical, with the heavy member added after them.
    Prng random(seed);
    std::vector<std::pair<std::string, std::string>> members;
    for (long i = 0; i < classes; ++i) {
        // Class sizes fall into two bands drawn by chance(80): 200 to 3000 bytes or 3000 to 18000
        // bytes.
        const size_t size = static_cast<size_t>(random.chance(80) ? random.range(200, 3000) : random.range(3000, 18000));
        members.emplace_back(classPath(i), classBytes(random, size));
    }
    for (long i = 0; i < pictures; ++i) {
        const char* folder = kPictureFolders[i % (sizeof kPictureFolders / sizeof *kPictureFolders)];
        const size_t size = static_cast<size_t>(random.range(500, 14000));
        members.emplace_back(std::string(folder) + "picture" + std::to_string(i) + ".png", randomBytes(random, size));
    }
    for (long i = 0; i < sounds; ++i) {
        const char* folder = kSoundFolders[i % (sizeof kSoundFolders / sizeof *kSoundFolders)];
        const size_t size = static_cast<size_t>(random.range(5000, 36000));
        members.emplace_back(std::string(folder) + "sound" + std::to_string(i) + ".ogg", randomBytes(random, size));
    }
    if (heavyBytes > 0)
        members.emplace_back("newsound/ambient/heavy.ogg", randomBytes(random, static_cast<size_t>(heavyBytes)));

    // META-INF first, as a signed jar has it: a manifest and a signature file that list a
    // digest of every member, and the signature block.
    std::string manifest = "Manifest-Version: 1.0\r\nCreated-By: hvbench\r\n\r\n";
    std::string signature = "Signature-Version: 1.0\r\nSHA1-Digest-Manifest: " + digestText(random) + "\r\n\r\n";
    for (const auto& member : members) {
        // Each member gets a random digest line in both files, in generation order, before the
        // shuffle.
        manifest += "Name: " + member.first + "\r\nSHA1-Digest: " + digestText(random) + "\r\n\r\n";
        signature += "Name: " + member.first + "\r\nSHA1-Digest: " + digestText(random) + "\r\n\r\n";
    }

    ZipWriter zip;
    // The three META-INF entries go in before any other member. The short-circuit chain stops at
    // the first failure, and error() describes it.
    if (!zip.open(path) || !zip.addFile("META-INF/MANIFEST.MF", manifest)
        || !zip.addFile("META-INF/MOJANG_C.SF", signature)
        || !zip.addFile("META-INF/MOJANG_C.DSA", randomBytes(random, 1500))) {
        error = zip.error();
        return false;
    }
    // Members in a mixed order, as a build tool writes them.
    for (size_t i = members.size(); i > 1; --i)
        std::swap(members[i - 1], members[random.next() % i]);
    // Members go in after an in-place Fisher–Yates shuffle driven by the same generator. The first
    // failure returns, and the destructor discards the partial archive.
    for (const auto& member : members) {
        if (!zip.addFile(member.first, member.second)) {
            error = zip.error();
            return false;
        }
    }
    return finishArchive(zip, path, info, error);
}

// ---- Forge ------------------------------------------------------------------------------------

bool makeForge(const std::string& path, long classes, long jarClasses, ArchiveInfo& info, std::string& error)
{
    // Uses a fixed seed of its own, separate from the jar seeds. The first member is a 6000-byte
    // class at the top level.
    Prng random(0xF0F0);
    ZipWriter zip;
    if (!zip.open(path) || !zip.addFile("mod_MinecraftForge.class", classBytes(random, 6000))) {
        error = zip.error();
        return false;
    }
    // About a quarter replaces classes of the jar; the rest is Forge's own.
    const long replacing = classes / 4;
    // Replacement members take classPath of jar indexes, so their names match existing jar
    // members; jarClasses must be positive. Example: with classes 400 and jarClasses 2650 there
    // are 100 replacements, and i=1 gives 7919 % 2650 = 2619. Because 7919 is prime and does not
    // divide 2650, indexes stay distinct for up to 2650 replacements.
    for (long i = 0; i < replacing; ++i) {
        const long index = (i * 7919) % jarClasses;
        if (!zip.addFile(classPath(index), classBytes(random, static_cast<size_t>(random.range(800, 12000))))) {
            error = zip.error();
            return false;
        }
    }
    // Runs up to classes-2, so with the first member the archive holds exactly `classes` files.
    // For 400 that is 1 + 100 + 299. The folder rotates by i % 3.
    for (long i = replacing; i < classes - 1; ++i) {
        const std::string folder = i % 3 == 0 ? "forge/" : (i % 3 == 1 ? "net/minecraft/src/forge/" : "forge/client/");
        const std::string name = folder + "Forge" + std::to_string(i) + ".class";
        if (!zip.addFile(name, classBytes(random, static_cast<size_t>(random.range(400, 9000))))) {
            error = zip.error();
            return false;
        }
    }
    return finishArchive(zip, path, info, error);
}

// ---- Hearthvale -------------------------------------------------------------------------------

bool makeHearthvale(const std::string& path, long files, long long bytes, ArchiveInfo& info, long& modFiles,
                    long long& modBytes, std::string& error)
{
    Prng random(0x4EA7);
    ZipWriter zip;
    // Folder entries are added explicitly: the top folder, "Put in mods folder" and the mod
    // folder.
    const std::string top = std::string(hearthvaleTop()) + "/";
    const std::string mods = top + "Put in mods folder/";
    const std::string hv = mods + "hearthvale/";
    modFiles = 0;
    modBytes = 0;
    // Each step runs only if all earlier ones succeeded. ok carries the result through every later
    // loop.
    bool ok = zip.open(path) && zip.addFolder(top) && zip.addFile(top + "Read me.txt", textBytes(random, 4000))
              && zip.addFile(top + "Licence.txt", textBytes(random, 2500)) && zip.addFolder(mods) && zip.addFolder(hv);

    // The mod's own folder: languages, buildings (text), textures and sounds (incompressible).
    const long languageFiles = files * 5 / 100;
    const long buildingFiles = files * 19 / 100;
    const long soundFiles = files * 6 / 100;
    const long textureFiles = files - languageFiles - buildingFiles - soundFiles;
    const char* const languages[] = {"en", "fr", "de", "es", "it", "pl", "ru", "zh_CN"};
    std::vector<std::string> madeFolders;
    // Adds a folder entry the first time a name is seen. Repeats return true without adding, so
    // the lambda can sit inside the && chains.
    const auto folder = [&](const std::string& name) {
        for (const std::string& made : madeFolders)
            if (made == name)
                return true;
        madeFolders.push_back(name);
        return zip.addFolder(name);
    };
    // Only files added through here count toward modFiles and modBytes: languages, buildings,
    // sounds and textures. Read-me files, custom files and the inner zip do not count.
    const auto add = [&](const std::string& name, const std::string& content) {
        modBytes += static_cast<long long>(content.size());
        ++modFiles;
        return zip.addFile(name, content);
    };
    // Sums the text sizes so that the binary files fill what remains of `bytes`.
    long long textBudget = 0;
    for (long i = 0; ok && i < languageFiles; ++i) {
        const std::string language = hv + "languages/" + languages[i % 8] + "/";
        const std::string content = textBytes(random, static_cast<size_t>(random.range(1000, 9000)));
        textBudget += static_cast<long long>(content.size());
        ok = folder(hv + "languages/") && folder(language) && add(language + "strings" + std::to_string(i) + ".txt", content);
    }
    for (long i = 0; ok && i < buildingFiles; ++i) {
        const std::string culture = hv + "buildings/culture" + std::to_string(i % 6) + "/";
        const std::string content = textBytes(random, static_cast<size_t>(random.range(500, 5000)));
        textBudget += static_cast<long long>(content.size());
        ok = folder(hv + "buildings/") && folder(culture) && add(culture + "building" + std::to_string(i) + ".txt", content);
    }
    // Sounds take a fifth of the rest, textures the other four fifths.
    const long long rest = bytes > textBudget ? bytes - textBudget : bytes / 2;
    // The divisor falls back to 1 when a count is zero, so small `files` values cannot divide by
    // zero.
    const long long soundAverage = rest / 5 / (soundFiles > 0 ? soundFiles : 1);
    const long long textureAverage = rest * 4 / 5 / (textureFiles > 0 ? textureFiles : 1);
    for (long i = 0; ok && i < soundFiles; ++i) {
        const std::string content = randomBytes(random, static_cast<size_t>(random.range(soundAverage / 2, soundAverage * 3 / 2)));
        ok = folder(hv + "sounds/") && add(hv + "sounds/sound" + std::to_string(i) + ".ogg", content);
    }
    const char* const textureFolders[] = {"textures/blocks/", "textures/items/", "textures/entity/villager/", "textures/gui/"};
    for (long i = 0; ok && i < textureFiles; ++i) {
        const std::string sub = hv + textureFolders[i % 4];
        const std::string content = randomBytes(random, static_cast<size_t>(random.range(textureAverage / 2, textureAverage * 3 / 2)));
        ok = folder(hv + "textures/") && folder(sub) && add(sub + "texture" + std::to_string(i) + ".png", content);
    }

    // hearthvale-custom and the mod's code as a zip of its own.
    const std::string custom = mods + "hearthvale-custom/";
    // The custom folder gets a config file, a read-me and ten village text files, none counted as
    // mod files.
    ok = ok && zip.addFolder(custom) && zip.addFile(custom + "config-custom.txt", textBytes(random, 1500))
         && zip.addFile(custom + "Read me.txt", textBytes(random, 1200));
    for (int i = 0; ok && i < 10; ++i)
        ok = zip.addFile(custom + "custom-village" + std::to_string(i) + ".txt", textBytes(random, 2000));
    if (ok) {
        // The inner zip is written beside `path` with files/7 classes, for example 285 for 2000
        // files. It is read back whole and stored uncompressed. addFile has already copied its
        // bytes, so the temporary file can be unlinked at once.
        const std::string inner = path + ".inner.zip";
        ZipWriter code;
        bool innerOk = code.open(inner);
        for (long i = 0; innerOk && i < files / 7; ++i)
            innerOk = code.addFile("org/hearthvale/Hv" + std::to_string(i) + ".class",
                                   classBytes(random, static_cast<size_t>(random.range(500, 9000))));
        innerOk = innerOk && code.close();
        // Returning here leaves the outer archive unclosed, so its destructor discards it.
        if (!innerOk) {
            error = code.error();
            return false;
        }
        ok = zip.addFile(mods + "hearthvale_4.3.2.zip", readSmallFile(inner), false);
        ::unlink(inner.c_str());
    }
    // Counts every file member, including read-me and custom files and the inner zip; folder
    // entries are not counted.
    const long total = zip.files();
    ok = ok && zip.close();
    if (!ok) {
        error = zip.error();
        return false;
    }
    info = {path, total, fileSize(path)};
    return true;
}

// ---- Download folders -------------------------------------------------------------------------

// A file that reads as `size` bytes with real data at its head and its tail and a hole in
// between: what matters to a search is the tail, and a hole keeps the disk free.
bool writeSparse(const std::string& path, Prng& random, long long size)
{
    // Writes 64 KiB of head data, then extends the file with ftruncate to `size` minus the 256 KiB
    // tail, leaving a hole. It then seeks to the end and appends the tail, so a 100 MiB request
    // ends exactly at 100 MiB. The sizes used here, 50 MiB and up, are larger than head plus tail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string head = randomBytes(random, 65536);
    const std::string tail = randomBytes(random, 262144);
    bool ok = writeAll(fd, head.data(), head.size()) && ::ftruncate(fd, size - static_cast<long long>(tail.size())) == 0
              && ::lseek(fd, 0, SEEK_END) >= 0 && writeAll(fd, tail.data(), tail.size());
    return ::close(fd) == 0 && ok;
}

bool makeDownloads(const std::string& root, int items, std::uint64_t seed, std::string& error)
{
    // The whole home layout is made first, so home/Downloads exists before any item is written.
    if (!makeHomeLayout(root, error))
        return false;
    const std::string downloads = root + "/home/Downloads/";
    Prng random(seed);
    // Ordinary items take their pattern from i % 8. Only pattern 3, the .txt name, gets text
    // content; the rest get random bytes.
    static const char* const ordinary[] = {"IMG_%05d.jpg",    "Screenshot %05d.png", "invoice-%05d.pdf", "notes %05d.txt",
                                           "track%05d.mp3",   "setup-%05d.dmg",      "report_%05d.docx", "data-%05d.csv"};
    char name[64];
    for (int i = 0; i < items; ++i) {
        // The residues never collide: items with i % 100 == 37 have i % 50 == 37, and items with i
        // % 400 == 199 have i % 50 == 49. For 1000 items that gives 10 folders, 20 zips, 2 movies
        // (199 and 599) and 968 ordinary files.
        if (i % 100 == 37) {
            // A few folders, each with a few files.
            std::snprintf(name, sizeof name, "folder %05d", i);
            const std::string folder = downloads + name;
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot make " + folder;
                return false;
            }
            for (int f = 0; f < 5; ++f) {
                if (!writeFile(folder + "/file" + std::to_string(f) + ".txt", textBytes(random, 3000))) {
                    error = "cannot write in " + folder;
                    return false;
                }
            }
        } else if (i % 50 == 11) {
            // A few zips, none of them a Forge or Hearthvale archive; some carry "Hearthvale" in
            // their name, so that the Hearthvale search opens them too.
            const bool named = (i / 50) % 5 == 0;
            // One zip in five carries the name, where (i / 50) % 5 == 0. For 1000 items these are
            // items 11, 261, 511 and 761.
            std::snprintf(name, sizeof name, named ? "HearthvaleTextures-%05d.zip" : "pack-%05d.zip", i);
            ZipWriter zip;
            bool ok = zip.open(downloads + name);
            const int members = static_cast<int>(random.range(3, 40));
            const std::string top = named ? "textures/" : "pack/";
            // Every third member, where m % 3 == 0, is a .png of random bytes; the others are .txt
            // text.
            for (int m = 0; ok && m < members; ++m)
                ok = zip.addFile(top + "item" + std::to_string(m) + (m % 3 ? ".txt" : ".png"),
                                 m % 3 ? textBytes(random, static_cast<size_t>(random.range(100, 20000)))
                                       : randomBytes(random, static_cast<size_t>(random.range(100, 20000))));
            if (!ok || !zip.close()) {
                error = zip.error();
                return false;
            }
        } else if (i % 400 == 199) {
            std::snprintf(name, sizeof name, "movie-%05d.mkv", i);
            // Movie sizes are drawn between 50 MiB and 700 MiB, written sparsely.
            if (!writeSparse(downloads + name, random, random.range(50LL << 20, 700LL << 20))) {
                error = std::string("cannot write ") + name;
                return false;
            }
        } else {
            std::snprintf(name, sizeof name, ordinary[i % 8], i);
            // kind falls in 0..99 and picks a size band: below 35 up to 2 KiB, below 80 from 2 KiB
            // to 48 KiB, otherwise from 48 KiB to 200 KiB.
            const int kind = static_cast<int>(random.next() % 100);
            const size_t size = static_cast<size_t>(kind < 35 ? random.range(0, 2048)
                                                    : kind < 80 ? random.range(2048, 49152)
                                                                : random.range(49152, 204800));
            if (!writeFile(downloads + name, i % 8 == 3 ? textBytes(random, size) : randomBytes(random, size))) {
                error = std::string("cannot write ") + name;
                return false;
            }
        }
    }
    return true;
}

// Little-endian writers, as zip fields require. put32 and put64 are built from two halves each,
// low half first.
void put16(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, unsigned long v)
{
    put16(out, static_cast<unsigned>(v & 0xFFFF));
    put16(out, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

void put64(std::string& out, unsigned long long v)
{
    put32(out, static_cast<unsigned long>(v & 0xFFFFFFFFu));
    put32(out, static_cast<unsigned long>(v >> 32));
}

// A zip of `members` empty stored files with short names ("photos/0a1b2"), written directly
// (libzip takes minutes for a million members): local headers, the central directory, and
// the Zip64 end records that so many members need.
bool writeHugeZip(const std::string& path, long members, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path;
        return false;
    }
    // Writes i in base 36 into the last five places, most significant digit left, so 37 gives
    // "photos/00011". There are 36^5 = 60,466,176 distinct names, so a million members never
    // repeat a name.
    const auto nameOf = [](long i) {
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string name = "photos/00000";
        for (size_t at = name.size(); i > 0 && at > 7; i /= 36)
            name[--at] = digits[i % 36];
        return name;
    };
    // One lambda writes either a local header, 30 bytes plus the name, or a central entry, 46
    // bytes plus the name. CRC and sizes are zero because every member is empty.
    const auto header = [](std::string& out, bool central, const std::string& name, unsigned long long offset) {
        put32(out, central ? 0x02014b50 : 0x04034b50);
        if (central)
            put16(out, 0x031e);
        put16(out, 10); // version needed
        put16(out, 0);  // flags
        put16(out, 0);  // stored
        put16(out, 0x6000);
        put16(out, 0x4021);
        put32(out, 0); // CRC of nothing
        put32(out, 0);
        put32(out, 0);
        put16(out, static_cast<unsigned>(name.size()));
        put16(out, 0); // extra
        if (central) {
            put16(out, 0); // comment
            put16(out, 0); // disk
            put16(out, 0); // internal attributes
            put32(out, 0100644UL << 16);
            put32(out, static_cast<unsigned long>(offset));
        }
        out += name;
    };
    std::string buffer;
    bool ok = true;
    // Output gathers in memory and is written once the buffer passes 1 MiB, or whenever `always`
    // is set. After the first failed write, ok stays false and later writes are skipped.
    const auto flush = [&](bool always) {
        if (ok && (always || buffer.size() > (1u << 20))) {
            ok = writeAll(fd, buffer.data(), buffer.size());
            buffer.clear();
        }
    };
    // First pass: local headers. Afterwards offset equals the byte position where the central
    // directory starts.
    unsigned long long offset = 0;
    for (long i = 0; i < members; ++i) {
        const size_t before = buffer.size();
        header(buffer, false, nameOf(i), 0);
        offset += buffer.size() - before;
        flush(false);
    }
    flush(true);
    const unsigned long long directory = offset;
    unsigned long long local = 0;
    // Second pass: local steps by 30 plus the name length, just as the first pass grew, so each
    // central entry points at its own local header. Member 0 is at 0 and member 1 is at 42.
    for (long i = 0; i < members; ++i) {
        const std::string name = nameOf(i);
        const size_t before = buffer.size();
        header(buffer, true, name, local);
        offset += buffer.size() - before;
        local += 30 + name.size();
        flush(false);
    }
    // The end records follow: the Zip64 end record (44 bytes after its size field) with 64-bit
    // counts, directory size and offset; its locator pointing at end64; and the classic end
    // record. Its all-ones fields make readers use the Zip64 values.
    const unsigned long long size = offset - directory;
    const unsigned long long end64 = offset;
    put32(buffer, 0x06064b50);
    put64(buffer, 44);
    put16(buffer, 0x032d);
    put16(buffer, 45);
    put32(buffer, 0);
    put32(buffer, 0);
    put64(buffer, static_cast<unsigned long long>(members));
    put64(buffer, static_cast<unsigned long long>(members));
    put64(buffer, size);
    put64(buffer, directory);
    put32(buffer, 0x07064b50);
    put32(buffer, 0);
    put64(buffer, end64);
    put32(buffer, 1);
    put32(buffer, 0x06054b50);
    put16(buffer, 0);
    put16(buffer, 0);
    put16(buffer, 0xFFFF);
    put16(buffer, 0xFFFF);
    put32(buffer, 0xFFFFFFFFUL);
    put32(buffer, 0xFFFFFFFFUL);
    put16(buffer, 0);
    flush(true);
    if (::close(fd) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The download folders with the huge zip and without it, kept between runs (their own stamp).
bool makeHugeSet(const std::string& folder, long members, Inputs& inputs, std::string& error)
{
    // Both roots live in the inputs folder, and the huge zip sits beside the home layout rather
    // than inside it.
    inputs.downloadsHuge = {folder + "/downloads-huge", 1};
    inputs.downloadsEmpty = {folder + "/downloads-none", 0};
    // Kept beside the home; a run moves it into home/Downloads once the window is open.
    inputs.hugeZip.path = inputs.downloadsHuge.root + "/photos-backup.zip";
    inputs.hugeZip.members = members;
    const std::string stampPath = folder + "/huge.stamp";
    // The stamp includes the member count, so asking for a different count remakes the set.
    const std::string stamp = "hvbench-huge 2 " + std::to_string(members) + "\n";
    // The set is reused only if the stamp matches exactly and the zip exists with a nonzero size.
    if (readSmallFile(stampPath) == stamp && (inputs.hugeZip.bytes = fileSize(inputs.hugeZip.path)) > 0)
        return true;
    std::fprintf(stderr, "hvbench: making a zip of %ld members ...\n", members);
    // Both roots are removed and rebuilt so that no stale content survives a remake.
    if (!removeTree(inputs.downloadsHuge.root) || !removeTree(inputs.downloadsEmpty.root)
        || !makeHomeLayout(inputs.downloadsHuge.root, error) || !makeHomeLayout(inputs.downloadsEmpty.root, error)
        || !writeHugeZip(inputs.hugeZip.path, members, error))
        return false;
    inputs.hugeZip.bytes = fileSize(inputs.hugeZip.path);
    if (!writeFile(stampPath, stamp)) {
        error = "cannot write " + stampPath;
        return false;
    }
    return true;
}

} // namespace

// ---- Shared file helpers ----------------------------------------------------------------------

bool removeTree(const std::string& path)
{
    // lstat means a symlink at the path is removed itself, never its target. A missing path counts
    // as success.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    // FTW_PHYS keeps the walk from following symlinks, and 64 caps the descriptors nftw holds
    // open.
    return ::nftw(path.c_str(), removeOne, 64, FTW_DEPTH | FTW_PHYS) == 0;
}

bool makeFolders(const std::string& path)
{
    // Creates each prefix ending at a slash in turn. For "/tmp/x/y" that is "/tmp", "/tmp/x", then
    // "/tmp/x/y", and the empty prefix before the leading slash is skipped.
    std::string done;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        done = path.substr(0, slash);
        if (!done.empty() && ::mkdir(done.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        start = slash + 1;
    }
    struct stat st;
    // EEXIST is accepted at every step, so this final stat makes sure the path really is a
    // directory.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The target is unlinked before opening, so the copy creates a new file instead of writing into
// whatever the old name referred to.
bool copyFile(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    ::unlink(to.c_str());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        // An interrupted read is retried. A read of 0 ends the copy successfully, and a negative
        // one fails it.
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ::close(out) == 0 && ok;
}

bool makeHomeLayout(const std::string& root, std::string& error)
{
    // Every subfolder is made under root. The first failure is named in error.
    for (const char* sub : {"/home/Desktop", "/home/Downloads", "/home/Documents", "/home/.local/share", "/home/.config",
                            "/shared", "/tmp"}) {
        if (!makeFolders(root + sub)) {
            error = "cannot make " + root + sub;
            return false;
        }
    }
    return true;
}

bool makeInputs(const std::string& folder, bool quick, Inputs& inputs, std::string& error)
{
    // Sizes: the full set as described in bench/README.md; the quick set only proves that
    // everything still runs.
    const long classes = quick ? 200 : 2650;
    const long pictures = quick ? 20 : 260;
    const long sounds = quick ? 6 : 80;
    const long forgeClasses = quick ? 40 : 400;
    const long hvFiles = quick ? 200 : 2000;
    const long long hvBytes = quick ? (3LL << 20) : (40LL << 20);
    const int smallItems = quick ? 50 : 1000;
    const int largeItems = quick ? 1000 : 20000;

    // Download roots carry their item count in the name, so quick and full sets can share one
    // folder.
    inputs.folder = folder;
    inputs.downloadsSmall = {folder + "/downloads-" + std::to_string(smallItems), smallItems};
    inputs.downloadsLarge = {folder + "/downloads-" + std::to_string(largeItems), largeItems};

    const std::string stampPath = folder + "/inputs.stamp";
    const std::string stampHead = std::string(kInputsVersion) + (quick ? " quick\n" : " full\n");
    inputs.jar.path = folder + "/minecraft.jar";
    inputs.jarLarge.path = folder + "/minecraft-x5.jar";
    inputs.jarHeavy.path = folder + "/minecraft-heavy.jar";
    inputs.forge.path = folder + "/minecraftforge-client.zip";
    inputs.hearthvale.path = folder + "/" + hearthvaleArchiveName();
    // The huge set is checked or made on every call, before the main stamp, under its own stamp.
    if (!makeHugeSet(folder, quick ? 20000 : 1000000, inputs, error))
        return false;
    const std::string stamp = readSmallFile(stampPath);
    // rfind(head, 0) == 0 tests for a prefix, so both the version and the mode must match. Exactly
    // twelve figures must then follow, in the order written below.
    if (stamp.rfind(stampHead, 0) == 0) {
        // A complete set made before: the stamp holds the figures of its archives.
        if (std::sscanf(stamp.c_str() + stampHead.size(), "%ld %lld %ld %lld %ld %lld %ld %lld %ld %lld %ld %lld",
                        &inputs.jar.members, &inputs.jar.bytes, &inputs.jarLarge.members, &inputs.jarLarge.bytes,
                        &inputs.forge.members, &inputs.forge.bytes, &inputs.hearthvale.members,
                        &inputs.hearthvale.bytes, &inputs.hearthvaleModFiles, &inputs.hearthvaleModBytes,
                        &inputs.jarHeavy.members, &inputs.jarHeavy.bytes)
            == 12)
            return true;
    }

    std::fprintf(stderr, "hvbench: making the inputs in %s ...\n", folder.c_str());
    // Only the download roots are removed here; the archive files are replaced because
    // ZipWriter::open unlinks them.
    if (!makeFolders(folder) || !removeTree(inputs.downloadsSmall.root) || !removeTree(inputs.downloadsLarge.root)) {
        error = "cannot make the inputs folder " + folder;
        return false;
    }
    // The order matters. jarHeavy's extra member is four times inputs.jar.bytes, which is set only
    // once the first jar is done. makeForge is given `classes` so its replaced paths stay within
    // the jar's indexes.
    if (!makeJar(inputs.jar.path, 1, classes, pictures, sounds, 0, inputs.jar, error)
        || !makeJar(inputs.jarLarge.path, 5, classes * 5, pictures * 5, sounds * 5, 0, inputs.jarLarge, error)
        || !makeJar(inputs.jarHeavy.path, 1, classes, pictures, sounds, inputs.jar.bytes * 4, inputs.jarHeavy, error)
        || !makeForge(inputs.forge.path, forgeClasses, classes, inputs.forge, error)
        || !makeHearthvale(inputs.hearthvale.path, hvFiles, hvBytes, inputs.hearthvale, inputs.hearthvaleModFiles,
                           inputs.hearthvaleModBytes, error)
        || !makeDownloads(inputs.downloadsSmall.root, smallItems, 11, error)
        || !makeDownloads(inputs.downloadsLarge.root, largeItems, 12, error))
        return false;

    // The stamp is written last, so an interrupted build leaves no matching stamp and the next
    // call makes everything again.
    char line[512];
    std::snprintf(line, sizeof line, "%ld %lld %ld %lld %ld %lld %ld %lld %ld %lld %ld %lld\n", inputs.jar.members,
                  inputs.jar.bytes, inputs.jarLarge.members, inputs.jarLarge.bytes, inputs.forge.members,
                  inputs.forge.bytes, inputs.hearthvale.members, inputs.hearthvale.bytes, inputs.hearthvaleModFiles,
                  inputs.hearthvaleModBytes, inputs.jarHeavy.members, inputs.jarHeavy.bytes);
    if (!writeFile(stampPath, stampHead + line)) {
        error = "cannot write " + stampPath;
        return false;
    }
    return true;
}

} // namespace hvbench
