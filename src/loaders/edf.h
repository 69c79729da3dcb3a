// EDF recordings as the current record: converted once into a WFDB record
// kept in a repository folder, then loaded through the MIT loader and played
// as one of the two EDF kinds. The Linux and macOS builds carry it; the
// Windows build does not.
#pragma once

#include <pulx/pulx.h>

#include <cstddef>

#include "engine/record.h"
#include "wfdb/aha2mit.h"

// The repository folder of converted records. Null (the default): the
// user's cache folder, see EDFDefaultRepository. The library never changes
// it; a host or a test may point it elsewhere before loading.
extern const char* g_pszRepository;

// Writes the default repository folder into buffer (size characters): the
// user's cache folder's pulx/edf (GetUserCacheFolder, platform/path_util.h:
// $XDG_CACHE_HOME, else ~/.cache or ~/Library/Caches on macOS). True when
// the path fitted; false when no home folder is known or the path does not
// fit.
bool EDFDefaultRepository(char* buffer, size_t size);

// The repository folder (into folder, size characters) and the files of
// the record that the EDF file at path is converted into there (R.hea, R.dat,
// and R.atr when the file has EDF+ annotations). False when there is no
// repository folder, the path gives no record name, or a path does not fit.
bool EDFRepositoryRecord(const char* path, char* folder, size_t size, WFDB_OUTPUT_RECORD* record);

// Converts the EDF file at path into its record in the repository folder
// (made when missing), unless the folder holds it already converted from
// this same file (see LoadDatabaseEDF), and fills record with its files.
// False, with the reason traced, when there is no repository folder, its
// lock cannot be taken, or the file is missing or does not convert. Takes no
// engine lock: for callers that read the record's files (its annotations)
// without loading it.
bool EDFConvertIntoRepository(const char* path, WFDB_OUTPUT_RECORD* record);

// Makes the EDF file at path (extension ".edf" in any case) the current
// record of kind (WT_EDF6: six ECG signals I, II, V1..V4; WT_EDF8: eight).
// Stops output first, in every case. The record R (the file's name without
// extension, EDFRecordName of wfdb/edf2mit.h) is converted into the repository folder,
// created when needed (mode 0700), unless the folder holds R already
// converted from this same file (the same path, size and modification time,
// noted in a comment line of R.hea with the converter's revision) by this
// revision of the converter: converted records are reused, but a record of
// another file with the same name, of this file before it changed, or of an
// earlier converter, is converted again. The record is then loaded with LoadMITHeader
// and LoadMITDatabase (so it plays its samples), and the current kind set.
// Returns the record description, which the caller owns and releases with
// PULXFreeECGHeader, or null: kind not one of the EDF kinds, a null path,
// no repository folder, a file that does not convert (see WFDBConvertEDF),
// an annotation-only file (its record, converted, has no signal to play), or
// a record that does not load; the current record is then as it was,
// except when the samples could not be loaded (LoadMITDatabase's contract).
// Takes g_CriticalSection for the whole call; not under the API lock.
ECG_HEADER* LoadDatabaseEDF(const char* path, WaveformType kind);
