/* Stand-in for a Linux tool (python3, msgfmt) that the test programs start under
 * Wine: Wine runs it as a Unix program, and it runs the tool of its own name (without
 * ".exe") from /usr/bin with the Windows paths among the arguments turned into Unix
 * ones: Z: is the Unix root, C: the Wine folder's drive_c (DRIVE_C at build time). */
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char *unixPath(const char *arg) {
  const int drive = arg[0] | 0x20;
  if (!(drive == 'c' || drive == 'z') || arg[1] != ':' || (arg[2] != '/' && arg[2] != '\\'))
    return strdup(arg);
  const char *root = drive == 'z' ? "" : DRIVE_C;
  char *path = malloc(strlen(root) + strlen(arg) + 1);
  if (!path)
    exit(127);
  strcpy(path, root);
  strcat(path, arg + 2);
  for (char *c = path + strlen(root); *c; ++c)
    if (*c == '\\')
      *c = '/';
  return path;
}

int main(int argc, char **argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return 127;
  self[n] = 0;
  char *name = basename(self);
  char *dot = strrchr(name, '.');
  if (dot && strcmp(dot, ".exe") == 0)
    *dot = 0;
  char tool[4200];
  snprintf(tool, sizeof tool, "/usr/bin/%s", name);
  char **args = calloc((size_t)argc + 1, sizeof *args);
  if (!args)
    return 127;
  args[0] = tool;
  for (int i = 1; i < argc; ++i)
    args[i] = unixPath(argv[i]);
  execv(tool, args);
  perror(tool);
  return 127;
}
