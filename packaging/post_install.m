function post_install(desc)
% Run by pkg install once the package is in place.
  printf('%s %s: compiled and installed; pkg load %s to use it.\n', desc.name, desc.version, desc.name);
  fflush(stdout);
end
