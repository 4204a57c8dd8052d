// Tone output (SOUND_NOTES): a note list played on a player thread or, for a
// single note, on the interpreter's thread.
//
// Note list: a 2-byte big-endian index (byte offset of the note being played,
// counted from the first note), then notes of 4 bytes: frequency in Hz (signed
// 16-bit, big-endian, 0 for a rest) and duration in ms (unsigned 16-bit, big-endian).
// The player writes the index back into the list as it goes.
//
// Tones go to the host's sound service when one can be opened (ALSA, loaded at
// run time); without one the player keeps the same timing in silence.
//
// The machine heap belongs to the interpreter's thread: the player holds a
// reference to the list's body but never allocates or frees; the interpreter
// releases the reference when it next stops or replaces the player.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

#include "loader/start.h"
#include "vm/bif.h"
#include "vm/machine.h"

namespace {

// ---------------------------------------------------------------- sound service

constexpr unsigned RATE = 22050;
constexpr int AMPLITUDE = 6000;
constexpr int MIN_AUDIBLE_HZ = 38;   // 37 Hz and below are silent
constexpr unsigned CHUNK_MS = 20;    // how often a playing note looks for a stop
constexpr unsigned DEVICE_LEAD_MS = 60;

typedef void (*alsa_error_handler)(const char*, int, const char*, int, const char*, ...);

struct alsa_api {
  bool loaded = false;
  int (*pcm_open)(void**, const char*, int, int) = nullptr;
  int (*pcm_set_params)(void*, int, int, unsigned, unsigned, int, unsigned) = nullptr;
  long (*pcm_writei)(void*, const void*, unsigned long) = nullptr;
  int (*pcm_recover)(void*, int, int) = nullptr;
  int (*pcm_drain)(void*) = nullptr;
  int (*pcm_drop)(void*) = nullptr;
  int (*pcm_close)(void*) = nullptr;
  int (*pcm_nonblock)(void*, int) = nullptr;
};

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// Loaded once, on the interpreter's thread, before the first player starts.
const alsa_api& alsa() {
  static alsa_api api;
  static bool tried = false;
  if (tried) return api;
  tried = true;
  void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return api;
  auto sym = [&](const char* n) { return dlsym(lib, n); };
  api.pcm_open = (decltype(api.pcm_open))sym("snd_pcm_open");
  api.pcm_set_params = (decltype(api.pcm_set_params))sym("snd_pcm_set_params");
  api.pcm_writei = (decltype(api.pcm_writei))sym("snd_pcm_writei");
  api.pcm_recover = (decltype(api.pcm_recover))sym("snd_pcm_recover");
  api.pcm_drain = (decltype(api.pcm_drain))sym("snd_pcm_drain");
  api.pcm_drop = (decltype(api.pcm_drop))sym("snd_pcm_drop");
  api.pcm_close = (decltype(api.pcm_close))sym("snd_pcm_close");
  api.pcm_nonblock = (decltype(api.pcm_nonblock))sym("snd_pcm_nonblock");
  auto set_handler = (int (*)(alsa_error_handler))sym("snd_lib_error_set_handler");
  api.loaded = api.pcm_open && api.pcm_set_params && api.pcm_writei && api.pcm_recover && api.pcm_drain &&
               api.pcm_drop && api.pcm_close && api.pcm_nonblock && set_handler;
  if (api.loaded) set_handler(alsa_quiet);  // no device is not worth a message
  return api;
}

// One output stream for the length of a list, opened at its first note, or none
// (silent timing).
class tone_output {
 public:
  tone_output() = default;
  ~tone_output() {
    if (!pcm_) return;
    if (stopped_) alsa().pcm_drop(pcm_);
    else alsa().pcm_drain(pcm_);
    alsa().pcm_close(pcm_);
  }
  tone_output(const tone_output&) = delete;
  tone_output& operator=(const tone_output&) = delete;

  // Sounds hz (silence below the audible limit) for ms, ending at deadline on the
  // monotonic clock. Returns false when should_stop became true meanwhile.
  template <class Stop, class Sleep>
  bool play(int hz, unsigned ms, std::chrono::steady_clock::time_point deadline, Stop should_stop,
            Sleep sleep_ms) {
    if (!tried_open_) open_device();
    if (pcm_) {
      // The device plays what it holds while the next note is prepared, so the
      // note counts as done a little before its end.
      deadline -= std::chrono::milliseconds(DEVICE_LEAD_MS);
      if (!write_tone(hz, ms, should_stop)) return false;
    }
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return !should_stop();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      unsigned step = left < (long)CHUNK_MS ? (unsigned)left + 1 : CHUNK_MS;
      if (!sleep_ms(step)) {
        stopped_ = true;
        return false;
      }
    }
  }

 private:
  void open_device() {
    tried_open_ = true;
    const alsa_api& a = alsa();
    if (!a.loaded) return;
    void* pcm = nullptr;
    constexpr int PLAYBACK = 0, NONBLOCK = 1, S16_LE = 2, RW_INTERLEAVED = 3;
    if (a.pcm_open(&pcm, "default", PLAYBACK, NONBLOCK) < 0) return;
    if (a.pcm_nonblock(pcm, 0) < 0 || a.pcm_set_params(pcm, S16_LE, RW_INTERLEAVED, 1, RATE, 1, 100000) < 0) {
      a.pcm_close(pcm);
      return;
    }
    pcm_ = pcm;
  }

  template <class Stop>
  bool write_tone(int hz, unsigned ms, Stop should_stop) {
    uint64_t frames = (uint64_t)RATE * ms / 1000;
    std::vector<int16_t> buf(RATE * CHUNK_MS / 1000);
    uint64_t half = hz >= MIN_AUDIBLE_HZ ? RATE / (2 * (uint64_t)hz) : 0;
    if (hz >= MIN_AUDIBLE_HZ && half == 0) half = 1;
    while (frames > 0 && pcm_) {
      if (should_stop()) {
        stopped_ = true;
        return false;
      }
      size_t n = frames < buf.size() ? (size_t)frames : buf.size();
      for (size_t i = 0; i < n; i++, phase_++)
        buf[i] = half == 0 ? 0 : ((phase_ / half) % 2 ? -AMPLITUDE : AMPLITUDE);
      long w = alsa().pcm_writei(pcm_, buf.data(), n);
      if (w < 0) {
        if (alsa().pcm_recover(pcm_, (int)w, 1) < 0) close_device();  // go on in silence
        continue;
      }
      frames -= (uint64_t)w;
    }
    return true;
  }

  void close_device() {
    alsa().pcm_drop(pcm_);
    alsa().pcm_close(pcm_);
    pcm_ = nullptr;
  }
  void* pcm_ = nullptr;
  bool tried_open_ = false;
  bool stopped_ = false;
  uint64_t phase_ = 0;
};

// ---------------------------------------------------------------- the player

uint32_t be16_at(const uint8_t* p) { return ((uint32_t)p[0] << 8) | p[1]; }

void write_index(uint8_t* text, uint32_t index) {
  __atomic_store_n(&text[0], (uint8_t)(index >> 8), __ATOMIC_RELAXED);
  __atomic_store_n(&text[1], (uint8_t)index, __ATOMIC_RELAXED);
}

// Plays the list body (len bytes at text) from the index it holds.
template <class Stop, class Sleep>
void play_list(uint8_t* text, int32_t len, Stop should_stop, Sleep sleep_ms) {
  tone_output out;
  uint32_t index = be16_at(text);
  auto deadline = std::chrono::steady_clock::now();
  for (;;) {
    if ((int64_t)index + 6 > (int64_t)len) break;  // no complete note left
    const uint8_t* note = text + 2 + index;
    int hz = (int16_t)be16_at(note);
    unsigned ms = be16_at(note + 2);
    deadline += std::chrono::milliseconds(ms);
    if (!out.play(hz, ms, deadline, should_stop, sleep_ms)) return;
    index += 4;
    write_index(text, index);
  }
  write_index(text, index);
}

struct player {
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  maddr body = 0;  // the list's body; the player's reference
};

player* current = nullptr;  // running or finished, not yet released

void player_run(player* p) {
  string_body* b = SB(p->body);
  auto should_stop = [p] {
    std::lock_guard<std::mutex> g(p->m);
    return p->stop;
  };
  auto sleep_ms = [p](unsigned ms) {
    std::unique_lock<std::mutex> g(p->m);
    return !p->cv.wait_for(g, std::chrono::milliseconds(ms), [p] { return p->stop; });
  };
  play_list(b->text, b->len, should_stop, sleep_ms);
}

// Ends the player (at once if it still plays) and releases its reference.
void player_stop() {
  player* p = current;
  if (!p) return;
  current = nullptr;
  {
    std::lock_guard<std::mutex> g(p->m);
    p->stop = true;
  }
  p->cv.notify_all();
  if (p->thread.joinable()) p->thread.join();
  body_release(SB(p->body));
  delete p;
}

// The list a player may keep: the program's own body, or a private copy when the
// body lies in the image (constants go away with the image on CHAIN_IMAGE).
maddr player_body(string_body* b) {
  maddr a = body_addr(b);
  if (a >= M.image && a < M.image + M.image_len) {
    string_body* c = body_new(b->len);
    memcpy(c->text, b->text, (size_t)b->len);
    return body_addr(c);
  }
  body_retain(b);
  return a;
}

struct hook_setter {
  hook_setter() { sound_stop_hook = player_stop; }
} hook_setter_instance;

}  // namespace

BIF(42, bif_sound_notes) {
  string_body* list = fetch_str();
  player_stop();
  if (list->len <= 2) return;  // a short list only stops
  if (list->len > 6) {
    alsa();
    player* p = new player;
    p->body = player_body(list);
    current = p;
    p->thread = std::thread(player_run, p);
    return;
  }
  // At most one note: played here, the interpreter waiting for it.
  auto never = [] { return false; };
  auto sleep_ms = [](unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  };
  play_list(list->text, list->len, never, sleep_ms);
}
