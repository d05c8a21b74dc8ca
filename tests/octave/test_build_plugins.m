function test_build_plugins(moduleDir, sourceDir, binaryDir)
% build_plugins in Octave: the modules and their help files land in the
% requested folder, they compute bit for bit what the CMake-built modules
% compute even under a caller's -ffast-math (thetastep and proxnewton, whose
% LAPACK each build links on its own, to a tight tolerance), the caller's CXXFLAGS
% survive, the default folder is toolbox/, new core files are picked up, and
% a compile failure raises an error.
T = harness();
confirm_recursive_rmdir(false);
addpath(sourceDir);
T.ok(strcmp(which('build_plugins'), fullfile(sourceDir, 'build_plugins.m')), 'build_plugins is the project''s');

outdir = fullfile(binaryDir, 'build_plugins_out', 'nested');  % created with its parent
removeDir(fileparts(outdir));
% A caller's value-changing flags come before the exactness flags, which
% win: the results below would differ with -ffast-math in force.
callerFlags = setFlags('-O1 -ffast-math');
out = evalc('build_plugins(outdir)');
T.ok(strcmp(getenv('CXXFLAGS'), '-O1 -ffast-math'), 'the caller''s CXXFLAGS are restored');
% Compiles take seconds each: a line per module, in the order built.
T.ok(~isempty(regexp(out, ['^build_plugins: modules go to ' regexptranslate('escape', outdir) '\n' ...
                           'building layerprox \.\.\. done \(\d+\.\d s\)\n' ...
                           'building screening \.\.\. done \(\d+\.\d s\)\n' ...
                           'building datascreen \.\.\. done \(\d+\.\d s\)\n' ...
                           'building fusionbound \.\.\. done \(\d+\.\d s\)\n' ...
                           'building thetastep \.\.\. done \(\d+\.\d s\)\n' ...
                           'building proxnewton \.\.\. done \(\d+\.\d s\)\n' ...
                           'building penaltyscreen \.\.\. done \(\d+\.\d s\)\n' ...
                           'building penaltyprox \.\.\. done \(\d+\.\d s\)\n' ...
                           'building blasthreads \.\.\. done \(\d+\.\d s\)\n$'], 'once')), ...
     ['build_plugins prints a line per module, got:' char(10) out]);
setFlags(callerFlags);
for name = {'layerprox', 'screening', 'datascreen', 'fusionbound', 'thetastep', 'proxnewton', 'penaltyscreen', 'penaltyprox', 'blasthreads'}
  T.ok(exist(fullfile(outdir, [name{1} '.' mexext]), 'file') ~= 0, [name{1} ' module built into OUTDIR']);
  T.ok(strcmp(fileread(fullfile(outdir, [name{1} '.m'])), fileread(fullfile(sourceDir, 'toolbox', [name{1} '.m']))), ...
       [name{1} ' help file copied into OUTDIR']);
end

% The CMake-built modules run in a second Octave, since both sets share names.
resultFile = fullfile(binaryDir, 'build_plugins_cmake_results.bin');
octave = fullfile(__octave_config_info__('bindir'), 'octave-cli');
[status, out] = system(sprintf(['"%s" --no-gui --norc --no-history --quiet --no-window-system --eval "addpath(''%s''); ' ...
                                'addpath(''%s''); R = plugin_results(); save(''-binary'', ''%s'', ''R'');"'], ...
                               octave, fileparts(mfilename('fullpath')), moduleDir, resultFile));
T.ok(status == 0, ['CMake-built modules ran in a subprocess: ' out]);
expected = load(resultFile).R;
addpath(outdir);
actual = plugin_results();
modules = strcat({'layerprox.', 'screening.', 'thetastep.', 'proxnewton.'}, mexext);
T.ok(isequal(expected.where, fullfile(moduleDir, modules)), ...
     'the subprocess used the CMake-built modules');
T.ok(isequal(actual.where, fullfile(outdir, modules)), ...
     'this process uses the modules from OUTDIR');
compare_plugin_results(T, actual, expected, 'build_plugins');
T.ok(~isempty(strfind(evalc('help layerprox'), 'LAYERPROX  Fused-lasso proximal step')), 'help layerprox works from OUTDIR');
T.ok(~isempty(strfind(evalc('help screening'), 'SCREENING  Entries of a stack')), 'help screening works from OUTDIR');
T.ok(~isempty(strfind(evalc('help thetastep'), 'THETASTEP  Theta step of ADMM')), 'help thetastep works from OUTDIR');
T.ok(~isempty(strfind(evalc('help proxnewton'), 'PROXNEWTON  Proximal Newton solver')), 'help proxnewton works from OUTDIR');
T.ok(~isempty(strfind(evalc('help datascreen'), 'DATASCREEN  Screening blocks')), 'help datascreen works from OUTDIR');
rmpath(outdir);

% A copy of the tree: build_plugins() builds into its toolbox/, and a broken
% core file added to prox/ is compiled and makes the build fail.
tree = fullfile(binaryDir, 'build_plugins_tree');
removeDir(tree);
mkdir(tree);
copyfile(fullfile(sourceDir, 'build_plugins.m'), tree);
for d = {'common', 'mex', 'newton', 'prox', 'screening', 'thetastep', 'toolbox'}
  copyfile(fullfile(sourceDir, d{1}), fullfile(tree, d{1}));
end
treeModule = fullfile(tree, 'toolbox', ['layerprox.' mexext]);
if exist(treeModule, 'file'), delete(treeModule); end
rmpath(sourceDir);
addpath(tree);
clear build_plugins;
T.ok(strcmp(which('build_plugins'), fullfile(tree, 'build_plugins.m')), 'build_plugins of the copied tree');
build_plugins();
T.ok(exist(treeModule, 'file') ~= 0, 'build_plugins() builds into toolbox/');
fid = fopen(fullfile(tree, 'prox', 'zz_broken.cpp'), 'w');
fprintf(fid, 'int brokenOnPurpose = ;\n');
fclose(fid);
flagsBefore = getenv('CXXFLAGS');
err = [];
out = evalc('try, build_plugins(); catch err, end');
if isempty(err)
  T.ok(false, 'a compile failure raises build_plugins:compileFailed (no error raised)');
else
  T.ok(strcmp(err.identifier, 'build_plugins:compileFailed'), ['a compile failure raises build_plugins:compileFailed, got ' err.identifier]);
  T.ok(~isempty(strfind(err.message, 'zz_broken.cpp')) && ~isempty(strfind(err.message, 'error')), ...
       'the error carries the compiler output');
  T.ok(~isempty(regexp(out, 'building layerprox \.\.\. failed\n$', 'once')), ...
       ['the failed module''s line says so, got:' char(10) out]);
end
T.ok(strcmp(getenv('CXXFLAGS'), flagsBefore), 'CXXFLAGS are restored after a failed build');
T.ok(exist(treeModule, 'file') == 0, 'a failed build leaves no stale module');
rmpath(tree);
clear build_plugins;
T.finish();
end

function old = setFlags(value)
old = getenv('CXXFLAGS');
if isempty(value)
  unsetenv('CXXFLAGS');
else
  setenv('CXXFLAGS', value);
end
end

function removeDir(d)
if exist(d, 'dir')
  rmdir(d, 's');
end
end
