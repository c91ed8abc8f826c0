// Internal state and helpers of the parameter store, shared by its modules.
#ifndef PARAM_QORPARAM_INTERNAL_H
#define PARAM_QORPARAM_INTERNAL_H

#include <string>

#include "param/qorparam.h"
#include "param/qorparam_get.h"
#include "text/rfbstr.h"

constexpr std::size_t PARAM_LINE_MAX = 4096; // line, name and value buffers
constexpr std::size_t ARENA_BLOCK = 8192;    // usable bytes of one arena block
constexpr std::size_t SYSTEM_NAME_MAX = 200;
constexpr std::size_t PROFILE_PATH_MAX = 400;

struct ProgramDefault {
    char *name;
    char *value;
};

struct ParamState {
    name_value_tupel *defaults = nullptr;
    std::size_t def_cnt = 0;
    std::size_t def_max = 0;
    bool empty_buffer = true; // store not built
    char h_system[2] = {'?', '?'};
    bool system_protected = false;
    char QorsystemName[SYSTEM_NAME_MAX] = {};
    bool system_name_protected = false;
    char ProfileName[PROFILE_PATH_MAX] = {};
    char DefProfileName[PROFILE_PATH_MAX] = {};
    std::int64_t hardware_physmemsize = 0;
    int hardware_cpucores = 0;
    bool argv_called = false;
    bool error_messages_enabled = true;
    bool qorsystem_copied = false; // QORSYSTEM's level-23 copy made in this build
    char *qorsystem_copy = nullptr;
    const char *const *skip_names = nullptr;
    char prefix[256] = {}; // program prefix of every message
    char alt_profile[256] = {};
    char alt_default_profile[256] = {};
    ProgramDefault *program_defaults = nullptr;
    std::size_t program_default_cnt = 0;
    std::uint8_t program_defaults_ov_allowed = 0;
    long dpfl_lines = 0;
    // Hooks a program installs (NULL: the own store and bsearch).
    qorparam_bsearch_fct search_hook = nullptr;
    qorparam_cnt_fct count_hook = nullptr;
    qorparam_tupel_fct tuple_hook = nullptr;
    name_value_tupel *shared_defaults = nullptr;
};
extern ParamState g_param;

// Copies src into dst, cut to size - 1 bytes.
inline void copy_cut(char *dst, std::size_t size, const char *src) { strncpy_sRFB(dst, size, src, size); }

// True when the text begins with two decimal digits.
inline bool two_digits(const char *s) { return s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9'; }
// Takes the system name unless the command line or a profile set it already.
void take_system_name(const char *value);

// Stores value at level (11..34 as in the level table) and pushes it down to
// the lower levels that inherit the old one.  Other levels abort.
void store_value(name_value_tupel *t, int level, char *value);
// A visible tuple whose every level points at the one default text.
void init_tuple(name_value_tupel *t, char *name, char *def);
// Tuple by name regardless of hooks and visibility (the loaders' search).
name_value_tupel *find_tuple(const char *name);
int cmp_tuples(const void *a, const void *b);
// bsearch comparison of a name key with a tuple.
int cmp_name_key(const void *key, const void *tuple);
void sort_store();
// Adds a DEFAULT.PFL name the table does not know; false when dropped.
bool AddDefPair(const char *name, const char *value);
bool tuple_visible(const name_value_tupel *t);
void init_qorparam();
// Rows of the metadata table once the first build sorted it, else 0.
std::size_t metadata_rows();
// Releases the tuple array and the names it allocated for vector rows.
void free_store();
// Physical memory and processor cores into the store state and row texts.
void read_hardware();

// Arena: reserve n bytes in the current block (NULL when impossible), copy a
// text into it, commit bytes taken from reserve(), release everything.
char *reserve(std::size_t n);
void commit(std::size_t n);
char *takeacopy(const char *text);
void arena_free_all();
void count_alloc(long bytes);

// Writable run-time texts of table rows.
void set_counter_text(char *text, long value);
extern char n_default_text[], n_pf_file_text[], calls_text[], call_last_name_text[], mallocs_text[];
extern char default_path_text[], profile_in_effect_text[], system_name_text[];
extern char phys_memsize_text[], cpu_cores_text[], instance_properties_text[], argc_text[], argv_text[];
extern char localhost_text[], fqdn_text[], localhostfull_text[];
// Processors of the processor list and physical memory in MB, as qorargv
// read them (kept, not shown by a parameter).
constexpr std::size_t HOST_FACT_MAX = 255;
extern char processor_count_text[HOST_FACT_MAX], memory_mb_text[HOST_FACT_MAX];
constexpr std::size_t LAST_NAME_MAX = 498;

// The line reader behind ReadParameterLine: non-parameter lines go to sink
// (when set), percentage shares are computed with shares, names on the skip
// list are dropped with skip.
struct LineReaderOptions {
    void (*sink)(void *ctx, const char *line);
    void *ctx;
    bool shares;
    bool skip;
};
int read_parameter_line(FILE *file, char *name, char *value, const LineReaderOptions &options);
// One line of a profile as read_parameter_line reads it, for a writer that
// carries lines over: what the reader keeps of it (its first
// PARAM_LINE_MAX - 1 bytes without carriage returns and byte-order marks)
// and the number of its bytes in the file, without the line feed.
struct ProfileLine {
    char head[PARAM_LINE_MAX];
    std::size_t length;
    bool whole; // the head holds the line's bytes as they stand
    bool ended; // by a line feed
};
// Reads the next line, the rest of a long one in pieces and discarded;
// false at the end of the file with nothing read, and when the program is
// ending (QorEndingSignal), looked at before the line and inside a long one.
bool read_profile_line(FILE *file, ProfileLine *line);
// The name the reader finds in the line (read_parameter_line's rules);
// false for a comment or any other line that sets no parameter.
bool profile_line_name(const ProfileLine &line, std::string &name);

// Profile readers and substitution.
void read_file();
void read_DEFAULT_PFL();
void replace_all_d_p(int level, int doneLevel);
void replace_dollardollar(name_value_tupel *t, int level);
void replace_dollarparam(name_value_tupel *t, int level, int depth);
void replace_envparam(name_value_tupel *t, int level, int depth);

// Host facts for qorargv: the host names, the processor list at path, the
// memory, the domain with host.domain.
void read_host_name();
void read_processor_list(const char *path);
void read_memory();
void read_domain();

// Points the first recorded command-line entry of a parameter at value.
void Arg_Replace(const char *name, const char *value);

// The core text getter: mode 3 effective value, 2 DEFAULT.PFL level, 1 early
// default, -1 name is the text; see qorparam_get.h for index, sub and codes.
int get_text(int mode, const char *name, char **out, const char *const *allowed, int index, const char *sub);
// Converts with "%lf" after the first (or every) "." became the locale's
// decimal point: 1 converted, 0 not, -1 no memory.
int double_of(const char *text, double *out, bool every_point);
// Heap name "%s_%ld" that the store owns until it is released; NULL when
// there is no memory.
char *owned_vector_name(const char *name, long index);

// Replaces formula values of the whole store by their integer results.
void calculate_formulas();

// Compatibility switches from the environment.
void SetQorparamVersion();
void SetQORPARAMDefaults();

#endif
