function build_plugins(outdir)
% BUILD_PLUGINS  Build the host modules (layerprox, screening, proxnewton, ...).
%
%   BUILD_PLUGINS() builds the modules into the toolbox folder beside this
%   file, which holds their help files and every function a user calls:
%   addpath it afterwards.
%   BUILD_PLUGINS(OUTDIR) builds them into OUTDIR (created if missing) and
%   copies the help files there, so HELP LAYERPROX works from OUTDIR.
%
%   Works in MATLAB R2018a or later (mex -R2018a) and in GNU Octave
%   (mkoctfile --mex). The modules, and the sources and libraries each is
%   built from, are those of cmake/modules.txt, the one build description
%   that CMake reads too: a module is compiled from mex/<name>_mex.cpp with
%   the sources of every library and gateway helper it uses, directly or
%   through another; those that call LAPACK link the host's LAPACK and BLAS.
%   Results are fixed to the last bit, so every compile line carries
%   -ffp-contract=off -fno-fast-math (/fp:precise with MSVC).
%
%   It prints a line per module ("building layerprox ... done (4.1 s)").
%   A module whose build fails is not left behind from an earlier build.
%   Errors: build_plugins:compileFailed (with the compiler output),
%   build_plugins:flagsLost (a compile line without the exactness flags),
%   build_plugins:badList (cmake/modules.txt unreadable, or a .cpp file of a
%   core folder or of mex/ that it does not list), build_plugins:noOutDir,
%   build_plugins:moduleMissing.
%
%   See also LAYERPROX, SCREENING, DATASCREEN, THETASTEP, PROXNEWTON.

root = fileparts(mfilename('fullpath'));
helpdir = fullfile(root, 'toolbox');
if nargin < 1 || isempty(outdir)
  outdir = helpdir;
end
if exist(outdir, 'dir') ~= 7
  [ok, msg] = mkdir(outdir);
  if ~ok
    error('build_plugins:noOutDir', 'cannot create %s: %s', outdir, msg);
  end
end
outdir = absolutePath(outdir);
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
fprintf('build_plugins: modules go to %s\n', outdir);

% Each module with its sources and whether it calls LAPACK (linked from the
% host: libmwlapack in MATLAB, the LAPACK that Octave itself uses in Octave).
modules = readBuildList(root);
for m = 1:numel(modules)
  name = modules(m).name;
  sources = modules(m).sources;
  lapack = modules(m).lapack;
  target = fullfile(outdir, [name '.' mexext]);
  clear(name);  % a loaded module cannot be replaced on every platform
  if exist(target, 'file')
    delete(target);  % a stale module must not pass for a fresh one
  end
  % Each compile takes seconds: say what is being built before it starts.
  fprintf('building %s ... ', name);
  if isOctave
    fflush(stdout);
  end
  started = tic;
  try
    if isOctave
      buildOctave(target, sources, root, lapack);
    else
      buildMatlab(name, outdir, sources, root, lapack);
    end
    if ~exist(target, 'file')
      error('build_plugins:moduleMissing', 'the build reported success but left no %s.', target);
    end
  catch err
    fprintf('failed\n');
    rethrow(err);
  end
  if ~strcmp(outdir, absolutePath(helpdir))
    copyfile(fullfile(helpdir, [name '.m']), outdir);
  end
  fprintf('done (%.1f s)\n', toc(started));
end
end

function modules = readBuildList(root)
% The modules of cmake/modules.txt (see there), each with the full paths of
% its sources (its gateway, the "args" helpers, and the sources of every
% library and gateway it reaches) and whether it reaches lapack.
listFile = fullfile(root, 'cmake', 'modules.txt');
text = '';
fid = fopen(listFile, 'r');
if fid >= 0
  text = fread(fid, Inf, '*char').';
  fclose(fid);
end
if isempty(text)
  error('build_plugins:badList', 'cannot read the build description %s.', listFile);
end
units = struct('kind', {}, 'name', {}, 'sources', {}, 'uses', {});
for line = strsplit(text, char(10))
  words = strsplit(strtrim(regexprep(line{1}, '#.*', '')));
  if isempty(words{1})
    continue;
  end
  colon = find(strcmp(words, ':'), 1);
  if isempty(colon)
    colon = numel(words) + 1;
  end
  u = struct('kind', words{1}, 'name', words{2}, 'sources', {words(3:colon - 1)}, 'uses', {words(colon + 1:end)});
  if strcmp(u.kind, 'module')
    u.uses = [{'args'}, u.sources];
    u.sources = {['mex/' u.name '_mex.cpp']};
  end
  units(end + 1) = u; %#ok<AGROW>
end
listed = [units.sources];
for folder = {'common', 'prox', 'screening', 'penalties', 'newton', 'thetastep', 'mex'}
  found = dir(fullfile(root, folder{1}, '*.cpp'));
  for f = {found.name}
    if ~any(strcmp(listed, [folder{1} '/' f{1}]))
      error('build_plugins:badList', '%s/%s is in no library, gateway or module of %s: add it there.', ...
            folder{1}, f{1}, listFile);
    end
  end
end
libraries = units(~strcmp({units.kind}, 'module'));
modules = struct('name', {}, 'sources', {}, 'lapack', {});
for u = units(strcmp({units.kind}, 'module'))
  [reached, lapack] = reach(libraries, u.uses, {}, false);
  files = [u.sources, libraries(ismember({libraries.name}, reached)).sources];
  modules(end + 1) = struct('name', u.name, 'sources', {strcat(root, filesep, strrep(files, '/', filesep))}, ...
                            'lapack', lapack); %#ok<AGROW>
end
end

function [reached, lapack] = reach(libraries, uses, reached, lapack)
% The libraries and gateways reached through USES, and whether lapack is.
for u = uses
  if strcmp(u{1}, 'lapack')
    lapack = true;
  elseif ~any(strcmp(reached, u{1}))
    at = find(strcmp({libraries.name}, u{1}));
    if isempty(at)
      continue;  % threads, dl: the hosts link them themselves
    end
    reached{end + 1} = u{1}; %#ok<AGROW>
    [reached, lapack] = reach(libraries, libraries(at).uses, reached, lapack);
  end
end
end

function buildMatlab(name, outdir, sources, root, lapack)
% libut: utIsInterruptPending, the gateways' Ctrl-C poll.
args = {'-R2018a', '-silent', '-outdir', outdir, '-output', name, ['-I' root], ...
        'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', '-lut'};
if lapack
  % MATLAB's own LAPACK and BLAS take 64-bit integers.
  args = [args, {'-DFUSEDLAYERS_ILP64', '-lmwlapack', '-lmwblas'}];
end
if ispc
  args{end + 1} = 'COMPFLAGS=$COMPFLAGS /fp:precise /std:c++17';
elseif ~ismac
  % The host may ship an older libstdc++ than the compiler's.
  args{end + 1} = 'LDFLAGS=$LDFLAGS -static-libstdc++';
end
try
  mex(args{:}, sources{:});
catch err
  error('build_plugins:compileFailed', 'building %s failed:\n%s', name, err.message);
end
end

function buildOctave(target, sources, root, lapack)
% Octave's mex and mkoctfile() functions let the compiler's messages go to
% the terminal and report failure without them (mex with no identifier), so
% run mkoctfile directly and keep its output. It takes extra compiler flags
% only from the CXXFLAGS environment variable: append to it for the call
% and restore it afterwards, also on error.
mkoct = fullfile(feval('__octave_config_info__', 'bindir'), 'mkoctfile');
[~, base] = system([quoted(mkoct) ' -p CXXFLAGS']);
saved = getenv('CXXFLAGS');
restore = onCleanup(@() restoreEnv('CXXFLAGS', saved)); %#ok<NASGU>
flags = '-std=c++17 -ffp-contract=off -fno-fast-math';
if ~isempty(regexp(computer(), '^i.86', 'once'))
  flags = [flags ' -msse2 -mfpmath=sse'];  % x87 keeps excess precision
end
setenv('CXXFLAGS', [strtrim(base) ' ' flags]);
libs = {};
if lapack
  % The LAPACK and BLAS Octave was built against, as mkoctfile reports them.
  [~, lapackLibs] = system([quoted(mkoct) ' -p LAPACK_LIBS']);
  [~, blasLibs] = system([quoted(mkoct) ' -p BLAS_LIBS']);
  libs = strsplit(strtrim([lapackLibs ' ' blasLibs]));
end
cmd = strjoin([{quoted(mkoct), '--mex', '-v', quoted(['-I' root]), '-o', quoted(target)}, ...
               cellfun(@quoted, sources, 'UniformOutput', false), libs, {'2>&1'}], ' ');
[status, out] = system(cmd);
if status ~= 0
  error('build_plugins:compileFailed', 'building %s failed:\n%s', target, out);
end
% -v echoes every command: each compile line must carry the flags.
compiles = regexp(out, '[^\n]* -c [^\n]*', 'match');
if numel(compiles) ~= numel(sources) || any(cellfun(@isempty, strfind(compiles, '-ffp-contract=off')))
  delete(target);  % built without the exactness flags: not usable
  error('build_plugins:flagsLost', 'mkoctfile dropped %s while building %s:\n%s', flags, target, out);
end
end

function restoreEnv(name, value)
if isempty(value)
  unsetenv(name);  % getenv cannot tell unset from empty; mkoctfile treats both alike
else
  setenv(name, value);
end
end

function s = quoted(s)
s = ['"' s '"'];
end

function p = absolutePath(p)
here = cd(p);
p = pwd;
cd(here);
end
