#include "shell/plugins/ed25519_point.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace quillbox::shell::plugins {
namespace {

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

constexpr std::size_t kLen = 32;

Bn from_le(const unsigned char* bytes, std::size_t len) {
  return Bn(BN_lebin2bn(bytes, static_cast<int>(len), nullptr));
}

Bn from_dec(const char* text) {
  BIGNUM* n = nullptr;
  if (BN_dec2bn(&n, text) == 0) return nullptr;
  return Bn(n);
}

// The field of the curve, its constant d = -121665/121666 and arithmetic modulo p; every
// step fails closed (false) when OpenSSL cannot allocate.
class Field {
 public:
  Field() : ctx_(BN_CTX_new()), p_(BN_new()), d_(BN_new()) {
    if (!ctx_ || !p_ || !d_) return;
    // p = 2^255 - 19
    if (BN_set_bit(p_.get(), 255) != 1 || BN_sub_word(p_.get(), 19) != 1) return;
    Bn num = from_dec("121665"), den = from_dec("121666");
    if (!num || !den || BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get()) == nullptr) return;
    if (BN_mod_mul(d_.get(), num.get(), den.get(), p_.get(), ctx_.get()) != 1) return;
    if (BN_sub(d_.get(), p_.get(), d_.get()) != 1) return;  // negate
    ok_ = true;
  }

  bool ok() const { return ok_; }
  const BIGNUM* p() const { return p_.get(); }
  const BIGNUM* d() const { return d_.get(); }
  BN_CTX* ctx() const { return ctx_.get(); }

  bool mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) const { return BN_mod_mul(r, a, b, p(), ctx()) == 1; }
  bool add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) const { return BN_mod_add(r, a, b, p(), ctx()) == 1; }
  bool sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) const { return BN_mod_sub(r, a, b, p(), ctx()) == 1; }
  bool div(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) const {
    Bn inv(BN_mod_inverse(nullptr, b, p(), ctx()));
    return inv && mul(r, a, inv.get());
  }

 private:
  BnCtx ctx_;
  Bn p_, d_;
  bool ok_ = false;
};

struct Point {
  Bn x, y;
};

Bn fresh() { return Bn(BN_new()); }

// RFC 8032 5.1.3: y from the low 255 bits, x from the curve equation -x^2 + y^2 = 1 + d x^2 y^2
// and the sign bit. Refuses y >= p, a y with no point and the sign bit on x = 0.
std::optional<Point> decode(const Field& f, std::string_view encoding) {
  std::array<unsigned char, kLen> bytes{};
  for (std::size_t i = 0; i < kLen; ++i) bytes[i] = static_cast<unsigned char>(encoding[i]);
  const bool sign = (bytes[kLen - 1] & 0x80) != 0;
  bytes[kLen - 1] &= 0x7f;
  Point pt{fresh(), from_le(bytes.data(), bytes.size())};
  Bn y2 = fresh(), u = fresh(), v = fresh(), x2 = fresh();
  if (!pt.x || !pt.y || !y2 || !u || !v || !x2) return std::nullopt;
  if (BN_cmp(pt.y.get(), f.p()) >= 0) return std::nullopt;
  // x^2 = (y^2 - 1) / (d y^2 + 1); the divisor is never 0, as -1/d is no square.
  if (!f.mul(y2.get(), pt.y.get(), pt.y.get()) || !f.sub(u.get(), y2.get(), BN_value_one()) ||
      !f.mul(v.get(), f.d(), y2.get()) || !f.add(v.get(), v.get(), BN_value_one()) ||
      !f.div(x2.get(), u.get(), v.get()))
    return std::nullopt;
  if (BN_is_zero(x2.get())) {
    if (sign) return std::nullopt;  // "-0" is a second writing of x = 0
    BN_zero(pt.x.get());
    return pt;
  }
  if (BN_mod_sqrt(pt.x.get(), x2.get(), f.p(), f.ctx()) == nullptr) {
    ERR_clear_error();  // not a square: no point has this y
    return std::nullopt;
  }
  if ((BN_is_odd(pt.x.get()) != 0) != sign && BN_sub(pt.x.get(), f.p(), pt.x.get()) != 1) return std::nullopt;
  return pt;
}

// 2P in affine coordinates (a = -1): x' = 2xy / (1 + d x^2 y^2), y' = (y^2 + x^2) / (1 - d x^2 y^2).
// The curve's addition law is complete, so neither divisor is 0.
bool double_point(const Field& f, Point& pt) {
  Bn xy = fresh(), x2 = fresh(), y2 = fresh(), t = fresh(), num = fresh(), den = fresh();
  if (!xy || !x2 || !y2 || !t || !num || !den) return false;
  if (!f.mul(xy.get(), pt.x.get(), pt.y.get()) || !f.mul(x2.get(), pt.x.get(), pt.x.get()) ||
      !f.mul(y2.get(), pt.y.get(), pt.y.get()) || !f.mul(t.get(), xy.get(), xy.get()) ||
      !f.mul(t.get(), t.get(), f.d()))
    return false;
  if (!f.add(num.get(), xy.get(), xy.get()) || !f.add(den.get(), BN_value_one(), t.get()) ||
      !f.div(pt.x.get(), num.get(), den.get()))
    return false;
  return f.add(num.get(), y2.get(), x2.get()) && f.sub(den.get(), BN_value_one(), t.get()) &&
         f.div(pt.y.get(), num.get(), den.get());
}

}  // namespace

bool is_strong_ed25519_point(std::string_view encoding) {
  if (encoding.size() != kLen) return false;
  const Field f;
  if (!f.ok()) return false;
  auto pt = decode(f, encoding);
  if (!pt) return false;
  // The curve group is 8 times a prime: a point is of small order when 8P is the neutral (0, 1).
  for (int i = 0; i < 3; ++i)
    if (!double_point(f, *pt)) return false;
  return !(BN_is_zero(pt->x.get()) && BN_is_one(pt->y.get()));
}

bool is_canonical_ed25519_scalar(std::string_view encoding) {
  if (encoding.size() != kLen) return false;
  // L = 2^252 + 27742317777372353535851937790883648493
  Bn l = from_dec("27742317777372353535851937790883648493");
  Bn s(BN_lebin2bn(reinterpret_cast<const unsigned char*>(encoding.data()), static_cast<int>(kLen), nullptr));
  if (!l || !s || BN_set_bit(l.get(), 252) != 1) return false;
  return BN_cmp(s.get(), l.get()) < 0;
}

}  // namespace quillbox::shell::plugins
