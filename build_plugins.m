function build_plugins(outdir)
% BUILD_PLUGINS  Build the layerprox, screening, datascreen, thetastep and proxnewton modules.
%
%   BUILD_PLUGINS() builds the modules into the toolbox folder beside this
%   file, which holds their help files and every function a user calls:
%   addpath it afterwards.
%   BUILD_PLUGINS(OUTDIR) builds them into OUTDIR (created if missing) and
%   copies the help files there, so HELP LAYERPROX works from OUTDIR.
%
%   Works in MATLAB R2018a or later (mex -R2018a) and in GNU Octave
%   (mkoctfile --mex). Each module is compiled from mex/<name>_mex.cpp,
%   mex/gateway_args.cpp, mex/penalty_args.cpp and every .cpp file of its
%   core folders (prox/,
%   screening/, thetastep/, or newton/ with the prox/ and screening/ kernels
%   it calls); thetastep and proxnewton link the host's LAPACK and BLAS.
%   Results are fixed to the last bit, so every compile line carries
%   -ffp-contract=off -fno-fast-math (/fp:precise with MSVC).
%
%   It prints a line per module ("building layerprox ... done (4.1 s)").
%   A module whose build fails is not left behind from an earlier build.
%   Errors: build_plugins:compileFailed (with the compiler output),
%   build_plugins:flagsLost (a compile line without the exactness flags),
%   build_plugins:noOutDir, build_plugins:moduleMissing.
%
%   See also LAYERPROX, SCREENING, DATASCREEN, THETASTEP, PROXNEWTON.

root = fileparts(mfilename('fullpath'));
gatewaydir = fullfile(root, 'mex');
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

% Each module: its name, the core folders compiled into it, and whether it
% calls LAPACK (linked from the host: libmwlapack in MATLAB, the LAPACK that
% Octave itself uses in Octave).
modules = {'layerprox', {'prox'}, false; 'screening', {'screening'}, false; ...
           'datascreen', {'screening', 'prox'}, false; 'fusionbound', {'prox'}, false; ...
           'thetastep', {'thetastep'}, true; 'proxnewton', {'newton', 'prox', 'screening'}, true; ...
           'penaltyscreen', {'prox'}, false; 'penaltyprox', {'newton', 'prox', 'screening'}, true; ...
           'blasthreads', {}, false};
for m = 1:size(modules, 1)
  name = modules{m, 1};
  sources = {fullfile(gatewaydir, [name '_mex.cpp']), fullfile(gatewaydir, 'gateway_args.cpp'), ...
             fullfile(gatewaydir, 'penalty_args.cpp')};
  for folder = modules{m, 2}
    core = dir(fullfile(root, folder{1}, '*.cpp'));
    sources = [sources, strcat(fullfile(root, folder{1}), filesep, {core.name})]; %#ok<AGROW>
  end
  lapack = modules{m, 3};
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
