// Exit statuses of the archive tool: the one table of their numbers.
//
// 0 is success.  A failure stores its code in the processor as the exit
// status when its exception is built (kabfmt/except.h); the run exits with
// the last code stored.
#pragma once

enum KabStatus : int {
    kStatusUnsupportedArchive = 1, // newer version, or a backup archive of another platform
    kStatusOutOfMemory = 2,
    kStatusCreateDir = 3, // a directory cannot be made (or a link stands in the path)
    kStatusWrite = 4,
    kStatusRead = 5, // a read came up short: a torn file
    kStatusOpen = 6,
    kStatusCompress = 9,
    kStatusDecompress = 11,
    kStatusChecksum = 12,        // CRC mismatch
    kStatusOldFormatHeader = 12, // not an archive: the old reader's header error
    kStatusChangeMode = 13,
    kStatusChangeDate = 14,
    kStatusGetCwd = 17,
    kStatusOptionTwice = 18,
    kStatusOptionWithoutValue = 19,
    kStatusUnknownOption = 20,
    kStatusUnfitForCommand = 20, // an option the command does not take
    kStatusNoCommand = 21,       // no valid command, or one not in this build
    kStatusBothPAndC = 22,
    kStatusCOnlyWithCreate = 23,
    kStatusTOnlyWithCreateAppend = 24,
    kStatusXOnlyWithCreateAppendScan = 25,
    kStatusROnlyWithExtractList = 26,
    kStatusBadPermission = 27,
    kStatusTarget = 28, // an extraction target cannot be made, replaced or renamed
    kStatusNothingToProcess = 29,
    kStatusSpaceMissing = 30,
    kStatusSOnlyWithList = 31,
    kStatusUnexpected = 32,
    kStatusOutOfRange = 33,
    kStatusLengthError = 34,
    kStatusReadLink = 35,
    kStatusCreateLink = 36,
    kStatusNotAllFiles = 40,
    kStatusListFormat = 43, // a malformed line of a list file
    kStatusInaccessible = 44,
    kStatusBrokenLink = 45,
    kStatusLowerOnlyWithExtract = 46,
    kStatusConversion = 47,
    kStatusSetFileAttr = 48,
    kStatusAddPrivilege = 49,
    kStatusInvalidHandle = 50,
    kStatusGetFilePos = 51,
    kStatusSetFilePos = 52,
    kStatusNoSignatureForMerge = 53,
    kStatusManifest = 54, // the manifest in general
    kStatusManifestDiffers = 55,
    kStatusCryptoLibrary = 56,
    kStatusDigest = 57,
    kStatusNotSigned = 58, // a file the manifest does not list
    kStatusUnsigned = 59,  // -V on an archive without a signature
    kStatusSignature = 60,
    kStatusRevocation = 61,
    kStatusFormat = 100,     // damaged or unknown archive content, internal failures
    kStatusErrnoBase = 100,  // + errno: a failed system call
    kStatusSignalBase = 128, // + the signal that ended the run
};
