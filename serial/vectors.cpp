/*
 * Installs a handler after saving the old vector; hooking twice with one `saved` loses the
 * original.
 */
#include "serial/vectors.h"

namespace kova {

void HookVector(Program& p, uint8_t number, void (*handler)(void*), pc::Vector& saved) {
  saved = p.pc.GetVector(number);
  p.pc.SetVector(number, {handler, &p});
}

void RestoreVector(Program& p, uint8_t number, const pc::Vector& saved) {
  p.pc.SetVector(number, saved);
}

}  // namespace kova
