// The banks' ADPCM. The search encoder keeps the `width` best code sequences
// alive at each sample (a beam over the decoder's exact integer state):
//  - children of the live sequences that reach the same (value, step) are
//    merged, keeping the one with the smaller error so far;
//  - sequences are ranked by their squared error so far plus a look-ahead:
//    the error of continuing with the nearest code over the next two
//    samples. Ranked on the error so far alone, a sequence that reached a
//    small error with a too small or too large step looks better than it
//    is, and the search fills up with them;
//  - each sequence carries its look-ahead, so its nearest-code child only
//    extends it by one sample. Those children are scored first and bound
//    the width-th best score; the look-ahead is never negative, so another
//    code whose error so far already reaches the bound is dropped before
//    its look-ahead is computed. The other codes of a sequence are tried
//    outwards from its nearest one, in order of growing error, until the
//    bound stops them, and a sequence whose second nearest code cannot
//    beat the bound is not looked at again.
// Decisions are kept as (parent, code) rows and traced back in chunks: when
// the rows fill up, the best sequence is committed except for its last
// kTraceDepth samples, and the sequences that do not descend from its
// committed end are dropped.
#include "formats/adpcm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace formats {

namespace {

constexpr int32_t kMinValue = -32768;
constexpr int32_t kMaxValue = 32767;

// How far the value moves for code magnitude `m` at `step`.
inline int32_t move_of(int32_t m, int32_t step) { return ((2 * m + 1) * step) >> 3; }

inline int32_t step_after(int32_t step, int32_t m) {
  const int32_t next = (step * kAdpcmStepScale[m]) >> 6;
  return next < kAdpcmMinStep ? kAdpcmMinStep : (next > kAdpcmMaxStep ? kAdpcmMaxStep : next);
}

// One code and the decoder state it leads to, kept small.
struct Move {
  int16_t value;
  uint16_t step;
  uint32_t err;  // squared distance to the target
  uint16_t alt;  // distance to it of the next nearest code
  uint16_t code;
};

// Where one code may lead from a value towards a target: the distance `a`
// to the target and the room left in that direction (`head` >= `a`) and in
// the other (`back`).
struct Reach {
  int32_t a;
  int32_t head;
  int32_t back;
  unsigned sign;  // 8 when the target lies below the value

  Reach(int32_t value, int32_t target) {
    const int32_t diff = target - value;
    const bool down = diff < 0;
    a = down ? -diff : diff;
    head = down ? value - kMinValue : kMaxValue - value;
    back = down ? kMaxValue - value : value - kMinValue;
    sign = down ? 8u : 0u;
  }
  // Distance to the target after magnitude m towards it / away from it.
  // Towards it, the distance falls and then rises with m; away, it grows.
  int32_t toward(int32_t m, int32_t step) const {
    const int32_t d = std::min(move_of(m, step), head);
    return a > d ? a - d : d - a;
  }
  int32_t away(int32_t m, int32_t step) const { return a + std::min(move_of(m, step), back); }
};

inline Move make_move(int32_t value, int32_t step, int32_t dist, int32_t alt, unsigned code) {
  return {static_cast<int16_t>(value), static_cast<uint16_t>(step),
          static_cast<uint32_t>(dist) * static_cast<uint32_t>(dist), static_cast<uint16_t>(alt),
          static_cast<uint16_t>(code)};
}

// The code, among all 16, whose decoded value from (value, step) lies
// nearest to `target` (ties to the smaller magnitude, then upwards).
[[gnu::always_inline]] inline Move nearest_move(int32_t value, int32_t step, int32_t target) {
  const Reach r(value, target);
  // With m0 = 4a / step (at most 7), move_of(m0 - 1) falls short of a by
  // at least step / 8 and move_of(m0) overshoots it by at most that, while
  // move_of(m0 + 1) overshoots: the nearest magnitude towards the target is
  // m0 or m0 + 1, or m0 - 1 on a tie with m0.
  constexpr int32_t kFar = 1 << 20;
  const int32_t m0 = std::min((4 * r.a) / step, 7);
  const int32_t u = (2 * m0 + 1) * step;  // 8 * move_of(m0) and its neighbours 2 * step apart
  const int32_t d_m0 = std::min(u >> 3, r.head);
  const int32_t e_m0 = r.a > d_m0 ? r.a - d_m0 : d_m0 - r.a;
  const int32_t e_below = m0 > 0 ? r.a - ((u - 2 * step) >> 3) : kFar;
  const int32_t e_above = m0 < 7 ? std::min((u + 2 * step) >> 3, r.head) - r.a : kFar;
  int32_t m = m0;
  int32_t dist = e_m0;
  int32_t alt = std::min(e_below, e_above);
  if (e_below <= e_m0) {
    m = m0 - 1;
    dist = e_below;
    alt = e_m0;
  } else if (e_above < e_m0) {
    m = m0 + 1;
    dist = e_above;
    alt = std::min(e_m0, m0 < 6 ? std::min((u + 4 * step) >> 3, r.head) - r.a : kFar);
  }
  // The nearest way away from the target: every distance is at most 65535.
  const int32_t away = r.a + std::min(step >> 3, r.back);
  if (away < dist) [[unlikely]] {
    // Against a rail, moving away cannot move at all and lands nearer.
    const int32_t d = away - r.a;
    return make_move(r.sign ? value + d : value - d, step_after(step, 0), away,
                     std::min(dist, r.away(1, step)), r.sign ^ 8u);
  }
  const int32_t moved = m == m0 ? d_m0 : (m < m0 ? r.a - e_below : r.a + e_above);
  return make_move(r.sign ? value - moved : value + moved, step_after(step, m), dist,
                   std::min(alt, away), r.sign | static_cast<unsigned>(m));
}

// Rows of decisions kept before the oldest are committed, and how many of
// the newest stay open after a commit.
constexpr int kHistoryRows = 4096;
constexpr int kTraceDepth = 256;

}  // namespace

// The search. Samples come a block at a time into `window_`; sample t is
// searched once t + 2 is there for its look-ahead (or the input has ended
// and been padded), so the decisions and their order do not depend on how
// the input was cut into blocks.
class AdpcmEncoder::Search {
 public:
  explicit Search(int width) : width_(std::clamp(width, 1, kMaxSearch)) {
    const size_t w = static_cast<size_t>(width_);
    const size_t max_nodes = 16 * w;
    nodes_[0].resize(max_nodes);
    nodes_[1].resize(max_nodes);
    beam_.resize(w);
    gate_.resize(w);
    keys_.resize(max_nodes);
    size_t slots = 64;
    while (slots < 2 * max_nodes) slots *= 2;
    slot_mask_ = static_cast<uint32_t>(slots - 1);
    slot_shift_ = 32 - std::countr_zero(slots);
    slots_.assign(slots, 0);
    heap_.resize(w);
    history_parent_.resize(static_cast<size_t>(kHistoryRows) * w);
    history_code_.resize(static_cast<size_t>(kHistoryRows) * w);
    trace_.resize(kHistoryRows);
  }

  void push(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    if (samples.empty()) return;
    window_.insert(window_.end(), samples.begin(), samples.end());
    taken_ += samples.size();
    last_ = samples.back();
    search(std::numeric_limits<size_t>::max(), out);
  }

  void finish(std::vector<uint8_t>& out) {
    if (taken_ == 0 || finished_) return;
    finished_ = true;
    // The input followed by its last sample up to whole blocks, and two
    // more copies of it for the look-ahead of the last ones.
    const size_t count = adpcm_encoded_size(taken_) * 2;
    window_.resize(count + 2 - window_start_, last_);
    search(count, out);
    const Node* nodes = nodes_[from_].data();
    int best = 0;
    for (int q = 1; q < live_; ++q)
      if (nodes[beam_[q]].err < nodes[beam_[best]].err) best = q;
    out_ = &out;
    commit(best, rows_);
    out_ = nullptr;
    window_ = std::vector<int16_t>();
  }

  uint64_t taken() const { return taken_; }

 private:
  // Searches every sample before `end` whose look-ahead is in the window,
  // appending the bytes committed meanwhile to `out`, and drops the
  // searched samples from the window.
  void search(size_t end, std::vector<uint8_t>& out) {
    if (window_start_ + window_.size() < 2) return;
    targets_ = window_.data();
    if (!started_) start();
    out_ = &out;
    size_t t = next_ - window_start_;
    while (t + 2 < window_.size() && next_ < end) {
      if (rows_ == kHistoryRows) commit_open_rows();
      advance(t);
      ++t;
      ++next_;
    }
    out_ = nullptr;
    window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(t));
    window_start_ += t;
  }

  // The first sequence: no code yet, the decoder's initial state.
  void start() {
    started_ = true;
    Node& root = nodes_[0][0];
    root.err = 0;
    root.value = 0;
    root.step = kAdpcmMinStep;
    root.ahead[0] = nearest_move(0, kAdpcmMinStep, targets_[0]);
    root.ahead[1] = nearest_move(root.ahead[0].value, root.ahead[0].step, targets_[1]);
    root.score = int64_t{root.ahead[0].err} + root.ahead[1].err;
    beam_[0] = 0;
    live_ = 1;
    from_ = 0;
  }

  // A code sequence: its decoder state, its error so far and the nearest
  // continuation over the next two samples, which is its look-ahead.
  struct Node {
    int64_t err;
    int64_t score;  // err plus the errors of ahead[]
    int16_t value;
    uint16_t step;
    uint16_t parent;  // its parent's place in beam_
    uint16_t code;
    Move ahead[2];
  };

  static constexpr int64_t kNoBound = std::numeric_limits<int64_t>::max();
  static constexpr size_t kArity = 4;  // children of a place in heap_

  // One sample: gathers the children of the live sequences and keeps the
  // best `width_` of them.
  void advance(size_t t) {
    const int32_t target = targets_[t];
    const Node* from = nodes_[from_].data();
    to_ = nodes_[from_ ^ 1].data();
    used_ = 0;
    heap_size_ = 0;
    bound_ = kNoBound;

    // The nearest-code children: their look-ahead continues the parent's.
    int64_t floor = kNoBound;
    for (int q = 0; q < live_; ++q) {
      const Node& parent = from[beam_[q]];
      const Move& move = parent.ahead[0];
      floor = std::min(floor, parent.err);
      const int64_t alt = move.alt;
      gate_[q] = parent.err + alt * alt;
      offer(move.value, move.step, parent.err + move.err, q, move.code, &parent.ahead[1], t);
    }
    floor_ = floor;
    for (int i = (heap_size_ - 2) / kArity; i >= 0; --i) sift_down(i, heap_[i]);
    if (heap_size_ == width_) bound_ = heap_[0];

    // The other codes, outwards from the nearest in order of growing
    // distance, while they can still rank among the best.
    for (int q = 0; q < live_; ++q) {
      if (gate_[q] >= bound_) continue;
      const Node& parent = from[beam_[q]];
      const int64_t base = parent.err;
      const int32_t value = parent.value;
      const int32_t step = parent.step;
      const Reach r(value, target);
      const unsigned nearest = parent.ahead[0].code;
      if ((nearest & 8) != r.sign) [[unlikely]] {
        // Against a rail the nearest code moves away: try all the others.
        for (unsigned code = 0; code < 16; ++code) {
          const int32_t m = static_cast<int32_t>(code & 7);
          const int32_t d = (code & 8) == r.sign ? r.toward(m, step) : r.away(m, step);
          const int64_t e = base + static_cast<int64_t>(d) * d;
          if (code != nearest && e < bound_) try_code(value, step, code, e, q, t);
        }
        continue;
      }
      const int32_t top = static_cast<int32_t>(nearest & 7);
      for (int32_t m = top - 1; m >= 0; --m) {
        const int32_t d = r.toward(m, step);
        const int64_t e = base + static_cast<int64_t>(d) * d;
        if (e >= bound_) break;
        try_code(value, step, r.sign | static_cast<unsigned>(m), e, q, t);
      }
      for (int32_t m = top + 1; m <= 7; ++m) {
        const int32_t d = r.toward(m, step);
        const int64_t e = base + static_cast<int64_t>(d) * d;
        if (e >= bound_) break;
        try_code(value, step, r.sign | static_cast<unsigned>(m), e, q, t);
      }
      for (int32_t m = 0; m <= 7; ++m) {
        const int32_t d = r.away(m, step);
        const int64_t e = base + static_cast<int64_t>(d) * d;
        if (e >= bound_) break;
        try_code(value, step, (r.sign ^ 8u) | static_cast<unsigned>(m), e, q, t);
      }
    }

    record();
  }

  [[gnu::always_inline]] void try_code(int32_t value, int32_t step, unsigned code, int64_t err,
                                       int parent, size_t t) {
    AdpcmState s{value, step};
    adpcm_decode_code(s, code);
    offer(s.value, s.step, err, parent, code, nullptr, t);
  }

  // Adds the child reaching (value, step) with error `err` so far, or
  // merges it into the child that reached the same state. `ahead` is the
  // first step of its look-ahead when the caller knows it.
  [[gnu::always_inline]] void offer(int32_t value, int32_t step, int64_t err, int parent,
                                    unsigned code, const Move* ahead, size_t t) {
    const uint32_t key =
        (static_cast<uint32_t>(value - kMinValue) << 15) | static_cast<uint32_t>(step);
    uint32_t slot = (key * 0x9E3779B1u) >> slot_shift_;
    for (;;) {
      // An entry of an earlier sample reads as free.
      const uint32_t entry = slots_[slot] - stamp_;
      if (entry >= kStampUnit) break;
      Node& node = to_[entry];
      if (node.value == value && node.step == step) {
        if (err < node.err) {
          node.score -= node.err - err;
          node.err = err;
          node.parent = static_cast<uint16_t>(parent);
          node.code = static_cast<uint16_t>(code);
        }
        return;
      }
      slot = (slot + 1) & slot_mask_;
    }

    Move first;
    if (ahead != nullptr) {
      first = *ahead;
    } else {
      first = nearest_move(value, step, targets_[t + 1]);
      if (err + first.err >= bound_) return;
    }
    const Move second = nearest_move(first.value, first.step, targets_[t + 2]);
    const int64_t score = err + first.err + second.err;
    if (score >= bound_) return;

    const int n = used_++;
    Node& node = to_[n];
    node.err = err;
    node.score = score;
    node.value = static_cast<int16_t>(value);
    node.step = static_cast<uint16_t>(step);
    node.parent = static_cast<uint16_t>(parent);
    node.code = static_cast<uint16_t>(code);
    node.ahead[0] = first;
    node.ahead[1] = second;
    slots_[slot] = stamp_ + static_cast<uint32_t>(n);

    if (ahead != nullptr) {
      heap_[heap_size_++] = score;  // the nearest children: heapified at once
    } else if (heap_size_ < width_) {
      push(score);
      if (heap_size_ == width_) bound_ = heap_[0];
    } else {
      replace_worst(score);
    }
  }

  // heap_ holds the scores of the best `width_` children so far, the worst
  // on top: that score bounds what may still enter. A merge only lowers a
  // child's score, so the scores there stay at or above the children's and
  // the bound stays safe; the final choice looks at every child.
  void replace_worst(int64_t score) {
    sift_down(0, score);
    bound_ = heap_[0];
  }

  // Puts `score` at place i of the heap (four children a place, so half as
  // many levels as a binary one), or below it: down the path of the largest
  // children to a leaf without comparing with `score` (those choices do not
  // depend on it and need no branch), then back up to where it belongs,
  // which for a replaced worst score is near the bottom.
  void sift_down(int i, int64_t score) {
    const size_t size = static_cast<size_t>(heap_size_);
    int64_t* const heap = heap_.data();
    const size_t start = static_cast<size_t>(i);
    size_t at = start;
    size_t child = kArity * at + 1;
    while (child + kArity <= size) {
      // All four children loaded at once and the largest picked without a
      // branch: the next level waits only for these.
      const int64_t c0 = heap[child];
      const int64_t c1 = heap[child + 1];
      const int64_t c2 = heap[child + 2];
      const int64_t c3 = heap[child + 3];
      const size_t i01 = child + (c1 > c0);
      const int64_t m01 = c1 > c0 ? c1 : c0;
      const size_t i23 = child + 2 + (c3 > c2);
      const int64_t m23 = c3 > c2 ? c3 : c2;
      const bool high = m23 > m01;
      heap[at] = high ? m23 : m01;
      at = high ? i23 : i01;
      child = kArity * at + 1;
    }
    if (child < size) {
      size_t best = child;
      for (size_t c = child + 1; c < size; ++c) best = heap[c] > heap[best] ? c : best;
      heap[at] = heap[best];
      at = best;
    }
    while (at > start) {
      const size_t parent = (at - 1) / kArity;
      if (heap[parent] >= score) break;
      heap[at] = heap[parent];
      at = parent;
    }
    heap[at] = score;
  }

  // Adds `score` at the end of the heap and moves it up to its place.
  void push(int64_t score) {
    int64_t* const heap = heap_.data();
    size_t at = static_cast<size_t>(heap_size_++);
    while (at > 0) {
      const size_t parent = (at - 1) / kArity;
      if (heap[parent] >= score) break;
      heap[at] = heap[parent];
      at = parent;
    }
    heap[at] = score;
  }

  // Keeps the best `width_` children (ties to the earlier) as the new live
  // sequences and records their decisions.
  void record() {
    stamp_ += kStampUnit;
    if (stamp_ == 0) {
      // The stamps went round: forget every entry.
      std::fill(slots_.begin(), slots_.end(), 0);
      stamp_ = kStampUnit;
    }
    int kept = 0;
    if (used_ <= width_) {
      for (int n = 0; n < used_; ++n) keys_[kept++] = static_cast<uint64_t>(n);
    } else {
      // (score, arrival) in one word: every score is at least the parents'
      // smallest error.
      constexpr int64_t kRoom = int64_t{1} << 47;
      bool fits = true;
      for (int n = 0; n < used_; ++n) {
        const int64_t score = to_[n].score;
        if (score > bound_) continue;
        fits &= score - floor_ < kRoom;
        keys_[kept++] = static_cast<uint64_t>(score - floor_) << 16 | static_cast<uint64_t>(n);
      }
      if (fits) {
        std::nth_element(keys_.begin(), keys_.begin() + width_, keys_.begin() + kept);
        for (int q = 0; q < width_; ++q) keys_[q] &= 0xFFFF;
      } else {
        for (int q = 0; q < kept; ++q) keys_[q] &= 0xFFFF;
        const Node* nodes = to_;
        std::nth_element(keys_.begin(), keys_.begin() + width_, keys_.begin() + kept,
                         [nodes](uint64_t x, uint64_t y) {
                           const int64_t sx = nodes[x].score;
                           const int64_t sy = nodes[y].score;
                           return sx < sy || (sx == sy && x < y);
                         });
      }
      kept = width_;
    }
    const size_t row = static_cast<size_t>(rows_) * static_cast<size_t>(width_);
    for (int q = 0; q < kept; ++q) {
      const int n = static_cast<int>(keys_[q]);
      beam_[q] = n;
      history_parent_[row + q] = to_[n].parent;
      history_code_[row + q] = to_[n].code;
    }
    live_ = kept;
    ++rows_;
    from_ ^= 1;
  }

  // Traces live sequence `best` back through the open rows and writes the
  // codes of the oldest `count` of them.
  void commit(int best, int count) {
    const size_t w = static_cast<size_t>(width_);
    int index = best;
    for (int r = rows_ - 1; r >= 0; --r) {
      trace_[r] = index;
      index = history_parent_[static_cast<size_t>(r) * w + index];
    }
    // Every commit but the last covers an even number of samples, so a
    // byte is never split between two commits.
    for (int r = 0; r < count; ++r) {
      const uint8_t code = history_code_[static_cast<size_t>(r) * w + trace_[r]];
      if (((done_ + static_cast<size_t>(r)) & 1) == 0) {
        out_->push_back(static_cast<uint8_t>(code << 4));
      } else {
        out_->back() |= code;
      }
    }
    done_ += static_cast<size_t>(count);
  }

  // The rows are full: commits the best sequence but for its newest
  // kTraceDepth samples, keeps only the sequences through its committed end
  // and moves the open rows to the front.
  void commit_open_rows() {
    const size_t w = static_cast<size_t>(width_);
    Node* nodes = nodes_[from_].data();
    int best = 0;
    for (int q = 1; q < live_; ++q)
      if (nodes[beam_[q]].score < nodes[beam_[best]].score) best = q;
    const int closed = rows_ - kTraceDepth;
    commit(best, closed);
    const int anchor = trace_[closed - 1];

    const size_t last = static_cast<size_t>(rows_ - 1) * w;
    int kept = 0;
    int64_t floor = std::numeric_limits<int64_t>::max();
    for (int q = 0; q < live_; ++q) {
      int index = q;
      for (int r = rows_ - 1; r >= closed; --r)
        index = history_parent_[static_cast<size_t>(r) * w + index];
      if (index != anchor) continue;
      beam_[kept] = beam_[q];
      history_parent_[last + kept] = history_parent_[last + q];
      history_code_[last + kept] = history_code_[last + q];
      floor = std::min(floor, nodes[beam_[q]].err);
      ++kept;
    }
    live_ = kept;
    // Errors only compare with each other: keep them small.
    for (int q = 0; q < live_; ++q) {
      nodes[beam_[q]].err -= floor;
      nodes[beam_[q]].score -= floor;
    }
    std::memmove(history_parent_.data(), history_parent_.data() + static_cast<size_t>(closed) * w,
                 static_cast<size_t>(kTraceDepth) * w * sizeof(uint16_t));
    std::memmove(history_code_.data(), history_code_.data() + static_cast<size_t>(closed) * w,
                 static_cast<size_t>(kTraceDepth) * w);
    rows_ = kTraceDepth;
  }

  const int width_;
  // The samples from window_start_ on that are not searched yet, with the
  // look-ahead of the last searched one; targets_ points at the first.
  std::vector<int16_t> window_;
  size_t window_start_ = 0;
  const int16_t* targets_ = nullptr;
  size_t next_ = 0;  // the next sample to search
  uint64_t taken_ = 0;
  int16_t last_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::vector<uint8_t>* out_ = nullptr;  // where commits go meanwhile

  // Two generations of nodes: the live sequences (nodes_[from_], listed in
  // beam_) and their children (to_).
  std::vector<Node> nodes_[2];
  int from_ = 0;
  Node* to_ = nullptr;
  int used_ = 0;
  std::vector<int> beam_;
  // The error so far of each live sequence's second nearest child: when it
  // reaches the bound, none of its other children can rank among the best.
  std::vector<int64_t> gate_;
  int live_ = 0;
  std::vector<uint64_t> keys_;

  int64_t floor_ = 0;  // the smallest error of the live sequences
  int64_t bound_ = kNoBound;
  std::vector<int64_t> heap_;
  int heap_size_ = 0;

  uint32_t slot_mask_ = 0;
  int slot_shift_ = 0;
  // state -> the sample's stamp plus the child's place in to_; an entry
  // with another stamp is free, so no entry needs clearing between samples.
  static constexpr uint32_t kStampUnit = 1u << 16;
  std::vector<uint32_t> slots_;
  uint32_t stamp_ = kStampUnit;

  int rows_ = 0;
  size_t done_ = 0;
  std::vector<uint16_t> history_parent_;
  std::vector<uint8_t> history_code_;
  std::vector<int> trace_;
};

namespace {

// The input followed by its last sample up to whole blocks.
std::vector<int16_t> padded(std::span<const int16_t> samples) {
  if (samples.empty()) return {};
  std::vector<int16_t> out(adpcm_encoded_size(samples.size()) * 2, samples.back());
  std::copy(samples.begin(), samples.end(), out.begin());
  return out;
}

}  // namespace

AdpcmEncoder::AdpcmEncoder(int search) : search_(std::make_unique<Search>(search)) {}

AdpcmEncoder::~AdpcmEncoder() = default;

void AdpcmEncoder::push(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
  search_->push(samples, out);
}

void AdpcmEncoder::finish(std::vector<uint8_t>& out) { search_->finish(out); }

uint64_t AdpcmEncoder::samples() const { return search_->taken(); }

std::vector<int16_t> decode_adpcm(std::span<const uint8_t> data) {
  std::vector<int16_t> out(data.size() * 2);
  AdpcmState state;
  size_t i = 0;
  for (const uint8_t byte : data) {
    out[i++] = adpcm_decode_code(state, byte >> 4);
    out[i++] = adpcm_decode_code(state, byte & 15);
  }
  return out;
}

size_t adpcm_encoded_size(size_t samples) {
  const size_t blocks = samples / kAdpcmBlockSamples + (samples % kAdpcmBlockSamples != 0 ? 1 : 0);
  return blocks * kAdpcmBlockBytes;
}

std::vector<uint8_t> encode_adpcm(std::span<const int16_t> samples, int search) {
  std::vector<uint8_t> out;
  out.reserve(adpcm_encoded_size(samples.size()));
  AdpcmEncoder encoder(search);
  encoder.push(samples, out);
  encoder.finish(out);
  return out;
}

std::vector<uint8_t> encode_adpcm_greedy(std::span<const int16_t> samples) {
  const std::vector<int16_t> targets = padded(samples);
  std::vector<uint8_t> out(targets.size() / 2, 0);
  int32_t value = 0;
  int32_t step = kAdpcmMinStep;
  for (size_t t = 0; t < targets.size(); ++t) {
    const Move move = nearest_move(value, step, targets[t]);
    value = move.value;
    step = move.step;
    out[t / 2] |= static_cast<uint8_t>((t & 1) ? move.code : move.code << 4);
  }
  return out;
}

double SnrMeter::db() const {
  if (noise_ == 0) return std::numeric_limits<double>::infinity();
  if (signal_ == 0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(signal_ / noise_);
}

double snr_db(std::span<const int16_t> reference, std::span<const int16_t> decoded) {
  SnrMeter meter;
  for (size_t i = 0; i < reference.size(); ++i) {
    meter.take(reference[i], i < decoded.size() ? decoded[i] : int16_t{0});
  }
  return meter.db();
}

}  // namespace formats
