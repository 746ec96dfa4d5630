/*
 * Runs the tiles command, which either draws charts into a tile pack or merges packs into one.
 * RunTiles parses the arguments into TilesOptions and calls RunExport or RunMerge. An export opens
 * a TileSource, plans the tiles over the zoom range and keeps this shard's ids. Export then has
 * options.jobs threads draw and encode tiles one at a time into a ring of batch slots, while the
 * calling thread writes each ready batch in id order to a PackSink and RunExport finishes the
 * sink. A merge copies every part's tiles into a scratch file, sorts them by id and adds each id
 * once. Problems travel as strings, empty meaning success, and end as exit status 0, 1 or 2.
 */
#include "tiles_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "bsbchart_c.h"
#include "pack_file.h"
#include "pack_pmtiles.h"
#include "pack_sink.h"
#include "tiles_encode.h"
#include "tiles_plan.h"
#include "tiles_source.h"

namespace command {

// Printed on stdout by RunTiles when --help or -h comes before any "--", ahead of all other
// parsing.
const char kTilesHelp[] =
    "usage: bsbchart tiles FOLDER|CHART... -o PACK.mbtiles|PACK.pmtiles [--zoom MIN-MAX]\n"
    "                      [--palette day|dusk|night] [--format png|webp] [--jobs N]\n"
    "                      [--shard K/N] [--quiet] [--timing]\n"
    "       bsbchart tiles --merge OUT.mbtiles|OUT.pmtiles PART...\n"
    "\n"
    "Draws the charts (every .kap file in the folders, recursively) as one map of\n"
    "Web Mercator tiles, each quilted from the most detailed charts that cover it,\n"
    "and writes them as an offline pack: MBTiles (an SQLite database, for tablet\n"
    "apps and plotters) or PMTiles (one file for static web hosting). Tiles are\n"
    "made only where a chart covers; identical tiles are stored once. The pack is\n"
    "written under a temporary name and renamed when complete.\n"
    "\n"
    "  -o, --output PACK    the pack; its name (.mbtiles or .pmtiles) gives its kind\n"
    "  --zoom MIN-MAX       the zooms (0 ... 24; or one zoom N); by default from the\n"
    "                       most detailed chart's own zoom down to where the charts\n"
    "                       fit 2 x 2 tiles, each chart drawn up to its own zoom\n"
    "  --palette day|dusk|night\n"
    "                       the charts' colours (default: their RGB/ colours; a chart\n"
    "                       without the palette keeps its RGB/ colours)\n"
    "  --format png|webp    PNG (default; palette-indexed where a tile's colours\n"
    "                       allow) or lossless WebP\n"
    "  --jobs N             threads drawing tiles (default: the machine's cores)\n"
    "  --shard K/N          only part K of N (K from 0), balanced by work, for N\n"
    "                       machines; --shard N takes K from JOB_COMPLETION_INDEX\n"
    "                       (Kubernetes indexed jobs) or SLURM_ARRAY_TASK_ID\n"
    "  --merge OUT PART...  joins packs (such as the shards) into OUT\n"
    "  --quiet              no progress bar and no summary\n"
    "  --timing             prints where the time went (drawing, encoding, writing)\n"
    "\n"
    "Exit status: 0 success, 1 a chart or a pack could not be used (the reason is on\n"
    "stderr; a pack of the other charts is still written), 2 a usage error.\n";

namespace {

constexpr int kSuccess = 0, kFailure = 1, kUsageError = 2;
// Tiles are square, so each drawn tile is 256 x 256 pixels of 4 bytes each.
constexpr uint32_t kTileSize = 256;
// The writer's unit: the export calls EndBatch after each run of this many tiles, the merge after
// each this many added tiles, and the drawing window is counted in batches.
constexpr size_t kBatchTiles = 256;
const char kTilesHint[] = "usage: bsbchart tiles FOLDER|CHART... -o PACK.mbtiles|PACK.pmtiles [options]; "
                          "see 'bsbchart tiles --help'";

// An empty zooms means the default range with each chart capped at its own zoom; jobs 0 means
// RunTiles picks it from the cores; shardCount 1 with index 0 takes the whole plan.
struct TilesOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::optional<ZoomRange> zooms;
    int32_t palette = BSBCHART_PALETTE_RGB;
    TileFormat format = TileFormat::Png;
    uint32_t jobs = 0;
    uint32_t shardIndex = 0, shardCount = 1;
    bool merge = false, quiet = false, timing = false;
};

int Usage(const std::string& message) {
    std::fprintf(stderr, "bsbchart: %s\n%s\n", message.c_str(), kTilesHint);
    return kUsageError;
}

// Accepts only 1 to 9 ASCII digits, with no sign or spaces, so strtoull cannot overflow; for
// example "07" gives 7, while "-1" and "1234567890" are refused. `value` is written only on
// success.
bool ReadWhole(const std::string& text, uint64_t low, uint64_t high, uint32_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const uint64_t number = std::strtoull(text.c_str(), nullptr, 10);
    if (number < low || number > high) return false;
    value = static_cast<uint32_t>(number);
    return true;
}

// "3/8" gives count 8 and index 3; "8" alone gives count 8 and takes the index from the
// environment. Empty on success, else the message.
std::string ReadShard(const std::string& text, TilesOptions& options) {
    const size_t slash = text.find('/');
    const std::string count = slash == std::string::npos ? text : text.substr(slash + 1);
    if (!ReadWhole(count, 1, kMaxShards, options.shardCount))
        return "--shard takes K/N with N from 1 to " + std::to_string(kMaxShards) + ", not \"" + text + "\"";
    std::string index;
    if (slash != std::string::npos) {
        index = text.substr(0, slash);
    } else {
        // JOB_COMPLETION_INDEX is tried before SLURM_ARRAY_TASK_ID; the first one set wins.
        for (const char* name : {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID"})
            if (const char* value = std::getenv(name)) {
                index = value;
                break;
            }
        if (index.empty()) return "--shard N needs K from JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID; neither is set";
    }
    // The index's range depends on the count, so the count has to be read first.
    if (!ReadWhole(index, 0, options.shardCount - 1, options.shardIndex))
        return "the shard index \"" + index + "\" is not a whole number from 0 to " +
               std::to_string(options.shardCount - 1);
    return "";
}

// Applies one option that takes a value, and returns the problem or an empty string.
std::string TakeOption(const std::string& name, const std::string& value, TilesOptions& options) {
    if (name == "-o" || name == "--output") {
        if (!options.output.empty()) return name + " given twice";
        options.output = value;
        PackKind kind;
        // The kind is checked here only so that a bad name is a usage error; RunExport and
        // RunMerge look it up again to create the sink.
        if (!PackKindOfName(value, kind)) return "-o " + value + ": name the pack .mbtiles or .pmtiles";
        return "";
    }
    if (name == "--zoom") {
        const size_t dash = value.find('-');
        ZoomRange zooms;
        // "5" sets both ends to 5; "3-12" gives 3 to 12; "12-3" reads but is refused below,
        // because MIN exceeds MAX.
        const bool read = dash == std::string::npos
                              ? ReadWhole(value, 0, 24, zooms.min) && ReadWhole(value, 0, 24, zooms.max)
                              : ReadWhole(value.substr(0, dash), 0, 24, zooms.min) &&
                                    ReadWhole(value.substr(dash + 1), 0, 24, zooms.max);
        if (!read || zooms.min > zooms.max)
            return "--zoom takes MIN-MAX (0 ... 24, MIN at most MAX) or one zoom, not \"" + value + "\"";
        options.zooms = zooms;
        return "";
    }
    if (name == "--palette") {
        if (value == "day") options.palette = BSBCHART_PALETTE_DAY;
        else if (value == "dusk") options.palette = BSBCHART_PALETTE_DUSK;
        else if (value == "night") options.palette = BSBCHART_PALETTE_NIGHT;
        else return "--palette takes day, dusk or night, not \"" + value + "\"";
        return "";
    }
    if (name == "--format") {
        if (value == "png") options.format = TileFormat::Png;
        else if (value == "webp") options.format = TileFormat::Webp;
        else return "--format takes png or webp, not \"" + value + "\"";
        return "";
    }
    if (name == "--jobs") {
        if (!ReadWhole(value, 1, 256, options.jobs)) return "--jobs takes a number from 1 to 256, not \"" + value + "\"";
        return "";
    }
    if (name == "--shard") return ReadShard(value, options);
    return "unknown option \"" + name + "\" for tiles";
}

// args[0] is the command name. Words without a leading dash, and all words after "--", are inputs.
// A valued option is given as --name=value, as -oPATH, or as the name followed by the next word,
// such as "--jobs 4".
std::string ParseTiles(const std::vector<std::string>& args, TilesOptions& options) {
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") optionsEnded = true;
        else if (arg == "--quiet" || arg == "-q") options.quiet = true;
        else if (arg == "--timing") options.timing = true;
        else if (arg == "--merge") options.merge = true;
        else {
            std::string name = arg, value;
            const size_t equals = arg.find('=');
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
                name = "-o";
                value = arg.substr(2);
            } else {
                // A valued option as the last word has nothing to take.
                if (i + 1 >= args.size()) return arg + " needs a value";
                value = args[++i];
            }
            const std::string problem = TakeOption(name, value, options);
            if (!problem.empty()) return problem;
        }
    }
    // In merge mode the first input is OUT and the rest are parts, so -o, --zoom and a shard count
    // other than 1 are refused.
    if (options.merge) {
        if (!options.output.empty() || options.zooms || options.shardCount != 1)
            return "--merge takes OUT and the parts only";
        if (options.inputs.size() < 2) return "--merge needs OUT and at least one PART";
        options.output = options.inputs[0];
        options.inputs.erase(options.inputs.begin());
        PackKind kind;
        if (!PackKindOfName(options.output, kind)) return "--merge " + options.output + ": name the pack .mbtiles or .pmtiles";
        return "";
    }
    // Checked only after the loop, so that options may come before or after the inputs.
    if (options.inputs.empty()) return "tiles needs a FOLDER or CHART";
    if (options.output.empty()) return "tiles needs -o PACK.mbtiles or -o PACK.pmtiles";
    return "";
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// One line, redrawn on a terminal: tiles done, tiles/s, time left.
class Progress {
public:
    // Drawn only when asked for and when stderr is a terminal. shown_ starts at the clock's epoch,
    // so the first Update draws.
    Progress(uint64_t total, bool show) : total_(total), show_(show && isatty(STDERR_FILENO)), start_(Clock::now()) {}
    void Update(uint64_t done, bool last = false) {
        if (!show_) return;
        const Clock::time_point now = Clock::now();
        // Redraws at most five times a second, except for the final call.
        if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
        shown_ = now;
        // An elapsed time of at least 1 ms keeps the rate finite. For example, 5000 of 20000 tiles
        // in 10 s is 500 tiles/s, which leaves 30 s, shown as 0:30.
        const double elapsed = std::max(1e-3, Seconds(now - start_));
        const double rate = done / elapsed;
        const double left = rate > 0 ? (total_ - done) / rate : 0;
        std::fprintf(stderr, "\r%llu/%llu tiles  %.0f tiles/s  %d:%02d left  ", static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total_), rate, static_cast<int>(left) / 60,
                     static_cast<int>(left) % 60);
        // The final line ends with a newline, so the next output starts on a line of its own.
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    uint64_t total_;
    bool show_;
    Clock::time_point start_, shown_;
};

// One batch in a pipeline slot. ids and images run in parallel; ready is set once pending drops to
// zero, and only then does the writer take the batch.
struct Batch {
    std::vector<uint64_t> ids;
    std::vector<std::vector<uint8_t>> images;  // empty: no chart drew there
    std::string problem;
    size_t problemAt = 0;  // the first failed tile's place in the batch
    size_t pending = 0;    // tiles handed out and not yet drawn
    bool ready = false;
};

// The two counters are atomic because every drawing thread adds to them; writeSeconds is touched
// only by the writing thread.
struct Timing {
    std::atomic<uint64_t> renderNs{0}, encodeNs{0};
    double writeSeconds = 0;
};

uint64_t Nanoseconds(Clock::duration duration) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

// Draws and encodes one tile into `image` (left empty where no chart drew).
std::string DrawTile(const TileSource& source, const TilesOptions& options, uint64_t id, std::vector<uint8_t>& bgra,
                     std::vector<uint8_t>& image, Timing& timing) {
    uint32_t z = 0, x = 0, y = 0;
    // Turns the packed id back into zoom, column and row.
    TileOfId(id, z, x, y);
    const Clock::time_point start = Clock::now();
    // bgra is the calling thread's buffer, reused from tile to tile.
    std::string problem = source.Render(z, x, y, options.palette, bgra);
    const Clock::time_point drawn = Clock::now();
    timing.renderNs += Nanoseconds(drawn - start);
    // A render failure or a fully transparent tile returns before encoding and leaves `image`
    // empty, which the writer skips. Encoding time is counted only for tiles that are encoded.
    if (!problem.empty() || TileIsEmpty(bgra.data(), kTileSize, kTileSize)) return problem;
    problem = EncodeTile(bgra.data(), kTileSize, kTileSize, options.format, image);
    timing.encodeNs += Nanoseconds(Clock::now() - drawn);
    return problem;
}

// Threads take tiles one at a time, so that none is left idle while another
// finishes a long run of them; the writer takes whole batches in tile-id
// order, and no tile is handed out more than a window of batches ahead of
// it: memory stays a fixed number of batches.
struct Pipeline {
    // Guards every field below and every slot's contents.
    std::mutex mutex;
    std::condition_variable changed;
    // A ring of window slots, in which batch b lives in slot b % size.
    std::vector<Batch> slots;
    // nextTile is the next index into ids to hand out; written is the number of batches the writer
    // has finished.
    size_t nextTile = 0, written = 0;
    // Set by Export once writing ends or fails, so that no thread takes another tile.
    bool stop = false;
};

struct Written {
    // Counts the non-empty images passed to sink.Add; zero after a full export means no chart drew
    // anything.
    uint64_t tiles = 0;
};

// Under the pipeline's lock: the batch's slot, set up by its first tile.
Batch& SlotOf(Pipeline& pipe, const std::vector<uint64_t>& ids, size_t batch) {
    // The window test in DrawTiles keeps batch below written + size, so the batch that used this
    // slot before has already been taken and reset by the writer.
    Batch& slot = pipe.slots[batch % pipe.slots.size()];
    const size_t first = batch * kBatchTiles;
    // An empty ids means the slot is fresh. With 1000 ids, batch 3 takes ids 768 to 999, which is
    // 232 tiles, so the last batch may be short.
    if (slot.ids.empty()) {
        slot.ids.assign(ids.begin() + first, ids.begin() + std::min(ids.size(), first + kBatchTiles));
        slot.images.resize(slot.ids.size());
        slot.pending = slot.ids.size();
    }
    return slot;
}

// The loop of one drawing thread; it returns when everything has been handed out or when stop is
// set.
void DrawTiles(const TileSource& source, const TilesOptions& options, const std::vector<uint64_t>& ids,
               Pipeline& pipe, Timing& timing) {
    const size_t window = pipe.slots.size();
    std::vector<uint8_t> bgra;
    for (;;) {
        size_t tile;
        Batch* slot;
        {
            std::unique_lock<std::mutex> lock(pipe.mutex);
            // A tile is handed out only when its batch lies within the window of written. With 4
            // jobs the window is 10, so after 3 written batches tiles from batches 3 to 12 may go
            // out, and tile 3328 (batch 13) waits.
            pipe.changed.wait(lock, [&] {
                return pipe.stop || pipe.nextTile >= ids.size() || pipe.nextTile / kBatchTiles < pipe.written + window;
            });
            if (pipe.stop || pipe.nextTile >= ids.size()) return;
            tile = pipe.nextTile++;
            slot = &SlotOf(pipe, ids, tile / kBatchTiles);
        }
        // Each tile has an image of its own: no lock while drawing into it.
        const size_t place = tile % kBatchTiles;
        std::vector<uint8_t> image;
        const std::string problem = DrawTile(source, options, ids[tile], bgra, image, timing);
        // The slot cannot be moved out from under `slot` while this tile is pending, since the
        // writer waits for ready.
        std::lock_guard<std::mutex> lock(pipe.mutex);
        slot->images[place] = std::move(image);
        // The failure at the lowest place is kept, so the reported problem does not depend on
        // which thread finished first.
        if (!problem.empty() && (slot->problem.empty() || place < slot->problemAt)) {
            slot->problem = problem;
            slot->problemAt = place;
        }
        // The last tile of the batch marks it ready and wakes the writer, which may be waiting on
        // this very batch.
        if (--slot->pending == 0) {
            slot->ready = true;
            pipe.changed.notify_all();
        }
    }
}

// Writes the batches in order on the calling thread while the workers draw, and returns the first
// problem met.
std::string Export(const TileSource& source, const TilesOptions& options, const std::vector<uint64_t>& ids,
                   PackSink& sink, Timing& timing, Written& written) {
    // Rounds up: 1000 ids make 4 batches.
    const size_t batches = (ids.size() + kBatchTiles - 1) / kBatchTiles;
    const uint32_t jobs = options.jobs;
    Pipeline pipe;
    // With 4 jobs there are 10 slots, so at most 2560 tiles' images are held at once, whatever the
    // size of the plan.
    pipe.slots.resize(2 * jobs + 2);
    const size_t window = pipe.slots.size();
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < jobs; ++i)
        threads.emplace_back([&] { DrawTiles(source, options, ids, pipe, timing); });

    Progress progress(ids.size(), !options.quiet);
    std::string problem;
    for (size_t index = 0; index < batches && problem.empty(); ++index) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(pipe.mutex);
            // Waits for this batch only, so batches are written in tile-id order even when later
            // ones finish first.
            pipe.changed.wait(lock, [&] { return pipe.slots[index % window].ready; });
            batch = std::move(pipe.slots[index % window]);
            // Resetting the slot empties its ids, which lets SlotOf set it up again for the batch
            // window slots later.
            pipe.slots[index % window] = Batch();
        }
        // A drawing failure skips every tile of its batch and ends the loop.
        problem = batch.problem;
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < batch.ids.size() && problem.empty(); ++i) {
            if (batch.images[i].empty()) continue;
            uint32_t z = 0, x = 0, y = 0;
            TileOfId(batch.ids[i], z, x, y);
            problem = sink.Add(z, x, y, batch.images[i]);
            ++written.tiles;
        }
        // Skipped after any failure, so a failing batch is never ended.
        if (problem.empty()) problem = sink.EndBatch();
        timing.writeSeconds += Seconds(Clock::now() - start);
        {
            std::lock_guard<std::mutex> lock(pipe.mutex);
            // Advancing written, even after a failure, opens the window for one more batch and
            // wakes the threads waiting on it.
            pipe.written = index + 1;
            pipe.changed.notify_all();
        }
        // Progress counts whole batches, capped at the plan's size.
        progress.Update(std::min<uint64_t>(ids.size(), (index + 1) * kBatchTiles));
    }
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        // Without stop, threads blocked on a window that no longer moves after a failure would
        // never return, and join would hang.
        pipe.stop = true;
        pipe.changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    // The final line, with its newline, is drawn only on success.
    if (problem.empty()) progress.Update(ids.size(), true);
    return problem;
}

// Reads the VmHWM line of /proc/self/status and returns -1 when the file cannot be opened or has
// no such line.
long PeakMemoryKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    long peak = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
    if (status) std::fclose(status);
    return peak;
}

// Charts that cannot be used are reported but do not stop the export; they only make the exit
// status 1 at the end.
int RunExport(const TilesOptions& options) {
    std::vector<SourceFailure> failures;
    std::string problem;
    const std::unique_ptr<TileSource> source = TileSource::Open(options.inputs, failures, problem);
    for (const SourceFailure& failure : failures)
        std::fprintf(stderr, "bsbchart: cannot use %s: %s\n", failure.path.c_str(), failure.reason.c_str());
    if (!source) {
        std::fprintf(stderr, "bsbchart: %s; no pack written\n", problem.c_str());
        return kFailure;
    }
    // Without --zoom the range comes from the charts, and PlanTiles then caps each chart at its
    // own zoom.
    const ZoomRange zooms = options.zooms.value_or(DefaultZooms(source->charts()));
    std::vector<PlannedTile> plan;
    problem = PlanTiles(source->charts(), zooms, !options.zooms, kMaxPlannedTiles, plan);
    if (!problem.empty()) {
        std::fprintf(stderr, "bsbchart: %s\n", problem.c_str());
        return kFailure;
    }
    const std::vector<uint64_t> ids = ShardOf(plan, options.shardIndex, options.shardCount);
    // Assigning an empty vector gives the plan's memory back before drawing begins, which clear()
    // would not do.
    plan = std::vector<PlannedTile>();

    PackKind kind;
    // The name was checked during parsing, so the result is not needed here.
    PackKindOfName(options.output, kind);
    std::unique_ptr<PackSink> sink = PackSink::Create(kind);
    // A failed Open skips the export, and the problem is reported below.
    problem = sink->Open(options.output);
    Timing timing;
    Written written;
    const Clock::time_point start = Clock::now();
    if (problem.empty()) problem = Export(*source, options, ids, *sink, timing, written);
    const Clock::time_point finishing = Clock::now();
    // This returns before Finish, so an empty shard leaves no pack for the merge.
    if (problem.empty() && written.tiles == 0 && options.shardCount > 1) {
        // More shards than work: nothing to merge from this one.
        if (!options.quiet)
            std::printf("%s: shard %u/%u holds no tiles; no pack written\n", options.output.c_str(),
                        options.shardIndex, options.shardCount);
        return failures.empty() ? kSuccess : kFailure;
    }
    // Outside sharding, a pack with no tiles counts as a failure.
    if (problem.empty() && written.tiles == 0) problem = "no chart drew any tile at these zooms";
    if (problem.empty())
        problem = sink->Finish(DescribeCharts(source->charts(), zooms, TileFormatName(options.format)));
    timing.writeSeconds += Seconds(Clock::now() - finishing);
    if (!problem.empty()) {
        std::fprintf(stderr, "bsbchart: cannot write %s: %s\n", options.output.c_str(), problem.c_str());
        return kFailure;
    }
    const double elapsed = Seconds(Clock::now() - start);
    if (!options.quiet)
        std::printf("%s: %llu tiles from %zu charts, zooms %u-%u%s\n", options.output.c_str(),
                    static_cast<unsigned long long>(written.tiles), source->charts().size(), zooms.min, zooms.max,
                    options.shardCount > 1 ? (", shard " + std::to_string(options.shardIndex) + "/" +
                                              std::to_string(options.shardCount)).c_str()
                                           : "");
    // The rate here divides all planned tiles, empty ones included, by the wall time.
    if (options.timing)
        std::printf("timing: %zu tiles planned, %llu written in %.3f s (%.1f tiles/s) with %u jobs; thread time "
                    "drawing %.3f s, encoding %.3f s; writing %.3f s; peak memory %ld KiB\n",
                    ids.size(), static_cast<unsigned long long>(written.tiles), elapsed, ids.size() / elapsed,
                    options.jobs, timing.renderNs / 1e9, timing.encodeNs / 1e9, timing.writeSeconds,
                    PeakMemoryKiB());
    return failures.empty() ? kSuccess : kFailure;
}

// Where one part's tile sits in the scratch file. part indexes options.inputs and is used only to
// name the parts that disagree.
struct MergeTile {
    uint64_t id;
    uint32_t part;
    uint32_t length;
    uint64_t offset;  // in the scratch file
};

// The parts' tiles, copied once into a scratch file beside the output and
// listed by tile id; a pack from elsewhere is read once, in its own order.
std::string GatherParts(const TilesOptions& options, int scratch, std::vector<MergeTile>& tiles, PackInfo& info) {
    // The next free offset in the scratch file.
    uint64_t end = 0;
    for (uint32_t index = 0; index < options.inputs.size(); ++index) {
        const std::string& path = options.inputs[index];
        std::string problem;
        const std::unique_ptr<PackSource> part = PackSource::Open(path, problem);
        if (!part) return "cannot read " + path + ": " + problem;
        const PackInfo& partInfo = part->info();
        // The first part's info is kept as it stands, and later parts only widen its bounds and
        // zooms, so every part must hold the same format.
        if (index == 0) {
            info = partInfo;
        } else {
            if (partInfo.format != info.format)
                return path + " holds " + partInfo.format + " tiles, " + options.inputs[0] + " " + info.format;
            info.west = std::min(info.west, partInfo.west);
            info.south = std::min(info.south, partInfo.south);
            info.east = std::max(info.east, partInfo.east);
            info.north = std::max(info.north, partInfo.north);
            info.minZoom = std::min(info.minZoom, partInfo.minZoom);
            info.maxZoom = std::max(info.maxZoom, partInfo.maxZoom);
        }
        int error = 0;
        problem = part->ForEach([&](uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>& data) {
            // Tiles above kMaxTileIdZoom or longer than 32 bits can hold are left out, and reading
            // goes on.
            if (z > kMaxTileIdZoom || data.size() > UINT32_MAX) return true;
            error = WriteAt(scratch, data.data(), data.size(), end);
            // Returning false stops ForEach at the first write error, and its errno is kept in
            // `error`.
            if (error) return false;
            tiles.push_back({TileId(z, x, y), index, static_cast<uint32_t>(data.size()), end});
            end += data.size();
            return true;
        });
        // A problem reported by ForEach itself takes precedence over the write error.
        if (problem.empty() && error) problem = std::string("cannot write a scratch file: ") + std::strerror(error);
        if (!problem.empty()) return "cannot read " + path + ": " + problem;
    }
    // The stable sort puts equal ids next to each other, still in part order.
    std::stable_sort(tiles.begin(), tiles.end(), [](const MergeTile& a, const MergeTile& b) { return a.id < b.id; });
    return "";
}

// Writes the merged pack into sink and counts the distinct tiles added; the scratch file is closed
// on every path once it has been created.
std::string MergeInto(const TilesOptions& options, PackSink& sink, uint64_t& count) {
    const int scratch = CreateScratchFile(options.output);
    if (scratch < 0) return std::string("cannot create a scratch file: ") + std::strerror(errno);
    std::vector<MergeTile> tiles;
    PackInfo info;
    std::string problem = GatherParts(options, scratch, tiles, info);
    // The sink is opened only after every part has been read and checked.
    if (problem.empty()) problem = sink.Open(options.output);
    std::vector<uint8_t> data, previous;
    for (size_t i = 0; i < tiles.size() && problem.empty(); ++i) {
        uint32_t z = 0, x = 0, y = 0;
        TileOfId(tiles[i].id, z, x, y);
        data.resize(tiles[i].length);
        if (!ReadAt(scratch, data.data(), data.size(), tiles[i].offset)) {
            problem = "cannot read back the scratch file";
            break;
        }
        // A repeated id is compared with the first copy added, because previous is swapped only
        // when a tile is added. Equal copies are dropped; a difference fails the merge.
        if (i > 0 && tiles[i - 1].id == tiles[i].id) {
            if (data != previous)
                problem = options.inputs[tiles[i - 1].part] + " and " + options.inputs[tiles[i].part] +
                          " differ on tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
            continue;
        }
        problem = sink.Add(z, x, y, data);
        // The swap keeps the added bytes for the next comparison and reuses the old buffer for the
        // next read.
        previous.swap(data);
        // count counts distinct ids, so a batch ends after every 256 added tiles, as in the
        // export.
        if (++count % kBatchTiles == 0 && problem.empty()) problem = sink.EndBatch();
    }
    close(scratch);
    if (problem.empty() && count == 0) problem = "the parts hold no tiles";
    if (problem.empty()) problem = sink.Finish(info);
    return problem;
}

int RunMerge(const TilesOptions& options) {
    PackKind kind;
    // The output's name was checked during parsing.
    PackKindOfName(options.output, kind);
    std::unique_ptr<PackSink> sink = PackSink::Create(kind);
    uint64_t count = 0;
    const std::string problem = MergeInto(options, *sink, count);
    if (!problem.empty()) {
        std::fprintf(stderr, "bsbchart: cannot merge into %s: %s\n", options.output.c_str(), problem.c_str());
        return kFailure;
    }
    if (!options.quiet)
        std::printf("%s: %llu tiles from %zu packs\n", options.output.c_str(), static_cast<unsigned long long>(count),
                    options.inputs.size());
    return kSuccess;
}

}  // namespace

int RunTiles(const std::vector<std::string>& args) {
    // Help is searched for before parsing, so --help wins over any usage error.
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kTilesHelp, stdout);
            return kSuccess;
        }
    TilesOptions options;
    const std::string problem = ParseTiles(args, options);
    if (!problem.empty()) return Usage(problem);
    // hardware_concurrency may return 0, and the max with 1 then still gives one job; the cap
    // matches the range --jobs allows.
    if (options.jobs == 0) options.jobs = std::max(1u, std::min(256u, std::thread::hardware_concurrency()));
    return options.merge ? RunMerge(options) : RunExport(options);
}

}  // namespace command
