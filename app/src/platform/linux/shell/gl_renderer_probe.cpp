/*
 * Learns the GL renderer's name by forking. The child makes the context and writes the name into a
 * pipe; the parent reads until the pipe closes or the wait runs out, then kills and reaps the
 * child. Failures end as an empty answer, which becomes nullopt. The decision drawn from it is
 * computed once and cached.
 */
#include "platform/linux/shell/gl_renderer_probe.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "lib/gl_renderer_policy.hpp"

namespace talko {
namespace {

constexpr int kAnswerTimeoutMs = 2000;

// In the child: a 1×1 off-screen GLES 2 context on the display EGL picks without a window
// system (Mesa's surfaceless platform where there is one), and its renderer's name.
const char* renderer_in_child() {
  EGLDisplay display = EGL_NO_DISPLAY;
  // Asked with no display, EGL lists its client extensions, so this works before a display exists.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return nullptr;
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglChooseConfig(display, config_wanted, &config, 1, &configs) || configs < 1) return nullptr;
  const EGLint pbuffer[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, pbuffer);
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
  // Early returns release nothing: the child exits right after, and its EGL objects go with it.
  if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT) return nullptr;
  if (!eglMakeCurrent(display, surface, surface, context)) return nullptr;
  return reinterpret_cast<const char*>(glGetString(GL_RENDERER));
}

}  // namespace

std::optional<std::string> query_gl_renderer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(fds[0]);
    const char* renderer = renderer_in_child();
    if (renderer) (void)!write(fds[1], renderer, std::strlen(renderer));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed twice.
    _exit(renderer ? 0 : 1);
  }
  // While the parent held its own write end, read would never report end of file.
  close(fds[1]);
  std::string answer;
  char buffer[256];
  pollfd readable{fds[0], POLLIN, 0};
  // A closed pipe also wakes poll; read then returns 0 and ends the loop.
  while (poll(&readable, 1, kAnswerTimeoutMs) > 0) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  // Killing first keeps waitpid from blocking on a stuck driver.
  kill(child, SIGKILL);  // gone already unless it hung
  int status = 0;
  waitpid(child, &status, 0);
  if (answer.empty()) return std::nullopt;
  return answer;
}

bool page_drawn_in_software() {
  static const bool software = draw_page_in_software(query_gl_renderer());
  return software;
}

}  // namespace talko
