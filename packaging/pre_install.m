function pre_install(desc)
% Run by pkg install before it builds src/: pkg shows the build's output only
% when it fails, so say here that the modules are being compiled.
  modules = dir(fullfile('src', 'mex', '*_mex.cpp'));
  names = regexprep({modules.name}, '_mex\.cpp$', '');
  printf(['%s %s: compiling the modules (%s) with mkoctfile; this takes about a minute ' ...
          '(pkg install -verbose shows each step) ...\n'], desc.name, desc.version, strjoin(names, ', '));
  fflush(stdout);
end
