#pragma once

#include <memory>
#include <string>

#include "defense/FarmStore.h"
#include "defense/host/Operations.h"
#include "formats/PublishedFigures.h"

// What every web server's module does alike to count through the farm's Redis: the store made in
// the parent before the workers fork, its notes, and its lines of the figures file.
namespace defense::host {

/// The farm's counters and near-limit marks, shared by every process of the server (laid out in
/// shared memory before the workers fork).
struct FarmShared {
    FarmCounters counters;
    FarmHints hints;
};

/// The farm store over `table`, named in published locks by a fresh random id. Says where it
/// counts (TCC0400) through `note` at once, and later when Redis goes and comes back (TCC0401,
/// TCC0402), on whichever thread sees it; the password is never in a note.
std::unique_ptr<FarmStore> OpenFarm(const FarmAddress& address, std::string password, CounterStore& table,
                                    FarmShared& shared, NoteWriter note);

/// The farm's lines of the figures file as they stand at `now`.
formats::Figures::Farm FarmFiguresOf(const FarmCounters& counters, Millis now);

}  // namespace defense::host
