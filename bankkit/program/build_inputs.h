// What build reads its bank from, for show as well: the manifest of a
// folder of audio files, and a manifest read from its file.
#pragma once

#include "bankkit/banks/manifest.h"
#include "bankkit/basics/failure.h"
#include "bankkit/program/bank_builder.h"
#include "bankkit/program/commands.h"
#include "common/file_source.h"

namespace bankkit {

// The manifest of the folder command.input: its files as tones, numbered by
// their names, in the format command.format (else the one command.output's
// extension names), at command.rate when given. A failure to be printed as
// its message().
Status folder_manifest(const BuildCommand& command, Manifest& manifest);

// The manifest at command.input, read from `file`, which stays open so that
// the bank never replaces it; command.output (-o) replaces its 'output'.
// Its problems go into options.known_problems, to be named with those of
// the sources; a failure (to be printed as its message() unless its `why`
// is empty: the problems are printed) when no format can be told.
Status read_manifest(const BuildCommand& command, tools::InputFile& file, Manifest& manifest,
                     BuildOptions& options);

}  // namespace bankkit
