// Folder texts and native paths.
//
// Folder texts keep the package's own form ("DATA\",
// "c:\qb_soft\jx2014v9\data\") wherever the program stores or compares
// them; they become native paths only at the file-system boundary, through
// native_path():
//   - backslashes become '/';
//   - a drive letter maps to a folder of the process-wide drive map (set by
//     set_drive, e.g. from --drive X=DIR, or by the environment variable
//     YM_DRIVE_X=DIR; "/" for every letter otherwise); a text rooted without
//     a drive ("\DATA") is taken on drive C;
//   - relative texts resolve against the current folder;
//   - every component is matched without regard to letter case against what
//     exists on disk (an exact match wins; among several case variants the
//     first in byte order). From the first component that does not exist on,
//     the text is kept as given, so a file to be created keeps its new name.
// Threads: the drive map is guarded by a mutex, and so are the kept folder
// listings of the case-blind look-ups, with the change notifications that
// keep them (one instance per process; a child of a fork makes its own);
// everything else is a pure function of its arguments and the file system.
#pragma once

#include <string>
#include <string_view>

namespace xb::paths {

// ---- the drive map ----
// REQUIRES: letter is A-Z or a-z. dir is a native folder.
void set_drive(char letter, std::string dir);
// Parses "X=DIR" (the --drive option); false when malformed.
bool set_drive_option(std::string_view option);
// The folder drive letter maps to.
std::string drive_dir(char letter);
// Forgets set_drive calls and reads the environment again (tests).
void reset_drives();

// ---- folder texts (the package's form, backslashes) ----
// Adds a trailing backslash unless the text already ends in one. An empty
// text (the current folder) stays empty rather than becoming the root.
std::string addbs(std::string_view text);
// The text without a trailing separator (but "c:\" and "\" stay).
std::string stripbs(std::string_view text);
// "c:\a\b.dbf" -> "c:\a\" ("" when there is no folder part).
std::string justpath(std::string_view text);
// The parts of a native path, as std::filesystem::path tells them but
// without splitting it: the folder ("a/b.dbf" -> "a", "/b" -> "/", "b" ->
// ""), the name ("b.dbf"), the name less its extension ("b"; ".x" stays
// whole) and the extension with its dot (".dbf"; "" when none).
std::string_view native_folder(std::string_view path);
std::string_view native_name(std::string_view path);
std::string_view native_stem(std::string_view path);
std::string_view native_ext(std::string_view path);
// "c:\a\b.dbf" -> "b.dbf".
std::string justfname(std::string_view text);
// "c:\a\b.dbf" -> "b".
std::string juststem(std::string_view text);
// "c:\a\b.dbf" -> "dbf" ("" when none).
std::string justext(std::string_view text);
// Replaces (or adds) the extension; ext with or without its dot; an empty
// ext removes it.
std::string forceext(std::string_view text, std::string_view ext);
// Adds the extension only when the name has none.
std::string defaultext(std::string_view text, std::string_view ext);
// Joins a folder text and a name: addbs(folder) + name.
std::string join(std::string_view folder, std::string_view name);
// Letter case ignored (ASCII and the Latin letters of the package's code
// pages in UTF-8), separators '\' and '/' equal.
bool same_text(std::string_view a, std::string_view b);

// ---- to native paths ----
// Drive, separators and the current folder applied; no disk look-up.
std::string native_form(std::string_view text);
// native_form with every existing component matched without regard to case.
std::string native_path(std::string_view text);
// A folder text (or file name) resolved against the native folder base
// rather than the current one: a drive letter or a leading backslash through
// the drive map as native_path, a leading '/' as a native path, anything
// else below base; every existing component matched as native_path matches
// it, the rest kept as given.
std::string resolve_in(std::string_view base, std::string_view text);
// The file or folder exists, found without regard to case.
bool exists(std::string_view text);
// The companion of a native table path with another extension ("fpt",
// "cdx"), found without regard to case: "categories.dbf" finds
// "Categories.CDX". An exact spelling wins. "" when there is none.
std::string find_companion(const std::string& table_path, std::string_view ext);
// Drops what the look-ups above keep of the folder of this native path
// (its listing, unless change notifications keep that current): called
// when this process creates, renames or removes it.
void forget_listing(const std::string& path);
// Whether a file system of this type (statfs f_type) is a local Linux disk
// file system (ext2/3/4, xfs, btrfs, tmpfs): its times come from the
// kernel's clock, and a sync of it whole puts every file on it on the disk.
bool local_disk_type(unsigned long f_type);

}  // namespace xb::paths
