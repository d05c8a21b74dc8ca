function test_package(moduleDir, sourceDir, binaryDir)
% The Octave package as a user gets it: make-package.sh writes the tarball
% named by VERSION, a fresh octave-cli installs it into a temporary prefix
% and loads it, the installed modules compute what the CMake-built ones do,
% help works for every function, the documents are installed, fused_precision
% runs, and uninstalling removes it.
T = harness();
here = fileparts(mfilename('fullpath'));
version = strtrim(fileread(fullfile(sourceDir, 'VERSION')));
work = fullfile(binaryDir, 'package_test');
remove_tree(work);
mkdir(work);

[status, out] = system(sprintf('bash "%s" "%s" 2>&1', fullfile(sourceDir, 'scripts', 'make-package.sh'), work));
tarball = fullfile(work, ['fusedlayers-' version '.tar.gz']);
T.ok(status == 0 && exist(tarball, 'file') == 2, ['make-package.sh wrote ' tarball ': ' out]);
[~, listing] = system(sprintf('tar -tzf "%s"', tarball));
for f = {'DESCRIPTION', 'COPYING', 'INDEX', 'NEWS', 'inst/fused_precision.m', 'inst/private/solve_fused.m', ...
         'src/Makefile', 'src/build_plugins.m', 'src/mex/layerprox_mex.cpp', 'src/toolbox/layerprox.m', ...
         'pre_install.m', 'inst/fused_edges.m', 'inst/fused_export.m', 'inst/joint_estimation_demo.m', ...
         'inst/leukemia_demo.m', 'inst/load_leukemia.m', 'inst/make_layered_data.m', ...
         'inst/private/demo_options.m', 'inst/private/edge_report.m', 'inst/export_leukemia.R'}
  T.ok(~isempty(strfind(listing, ['fusedlayers-' version '/' f{1}])), ['the package holds ' f{1}]);
end
T.ok(isempty(regexp(listing, '\.mex$', 'lineanchors', 'once')), 'the package holds no built module');

% The lists of this machine, which the session must not touch.
machineLists = {pkg('local_list'), pkg('global_list')};
machineBefore = cellfun(@list_text, machineLists, 'UniformOutput', false);
resultFile = fullfile(work, 'session.bin');
octave = fullfile(__octave_config_info__('bindir'), 'octave-cli');
[status, out] = system(sprintf(['HOME="%s" "%s" --no-gui --norc --no-history --quiet --no-window-system ' ...
                                '--eval "addpath(''%s''); package_session(''%s'', ''%s'', ''%s'');" 2>&1'], ...
                               work, octave, here, tarball, work, resultFile));
T.ok(status == 0 && exist(resultFile, 'file') == 2, ['pkg install, load and uninstall ran: ' out]);
if exist(resultFile, 'file') ~= 2
  T.finish();
end
R = load(resultFile).R;
T.ok(~isempty(strfind(out, 'compiling the modules')) && ~isempty(strfind(out, 'compiled and installed')), ...
     'pkg install says that it compiles the modules, and when it is done');
T.ok(isequal(R.lists, {fullfile(work, 'octave_packages'), fullfile(work, 'octave_packages_global')}) && ...
     isempty(R.before), 'the session uses package lists of its own, empty at the start');
T.ok(isequal(cellfun(@list_text, machineLists, 'UniformOutput', false), machineBefore), ...
     'the machine''s package lists are unchanged');
T.ok(R.demo.screened.converged && all(cellfun(@(f) exist(f, 'file') == 2, R.demoFiles)) && ...
     all(cellfun(@(f) strncmp(f, work, numel(work)), R.demoFiles)), ...
     'joint_estimation_demo runs from the package and writes its edge files where asked');
T.ok(~isempty(strfind(R.loaderError, 'export_leukemia.R')) && ...
     ~isempty(strfind(R.loaderError, fullfile(work, 'packages'))), ...
     'without the export, load_leukemia names the R script the package carries');
T.ok(numel(R.installed) == 1 && strcmp(R.installed{1}.version, version), ...
     ['pkg list reports version ' version]);
% The help points to docs/; the installed folder holds them beside README.md.
docs = dir(fullfile(sourceDir, 'docs'));
docs = {docs(~[docs.isdir]).name};
T.ok(R.readme && ~isempty(docs) && isempty(setxor(docs, R.docs)), ...
     ['the installed package holds README.md and docs/: ' strjoin(R.docs, ', ')]);
prefix = fullfile(work, 'packages');
for f = fieldnames(R.which)'
  T.ok(strncmp(R.which.(f{1}), prefix, numel(prefix)), [f{1} ' came from the installed package']);
  T.ok(~isempty(regexp(R.help.(f{1}), ['\<' upper(f{1}) '\>'], 'once')), ['help ' f{1} ' works']);
end
addpath(moduleDir);
compare_plugin_results(T, R.results, plugin_results(), 'installed');

% fused_precision from the package against the source tree's, on the same modules' arithmetic.
addpath(fullfile(sourceDir, 'toolbox'), '-end');  % after the modules, which its help files would hide
X = seeded_layers(12, [30 40 35], 7);
fit = fused_precision(X, 10, 3);
T.ok(R.fit.converged && norm(R.fit.Theta(:) - fit.Theta(:)) <= 1e-10 * norm(fit.Theta(:)), ...
     'fused_precision from the package converges to the source tree''s fit');
T.ok(isempty(R.afterUninstall) && ~R.leftBehind, 'pkg uninstall removes the package and its folder');
T.finish();
end

function t = list_text(file)
% The bytes of a package list file, or '' where there is none.
t = '';
if exist(file, 'file') == 2
  t = fileread(file);
end
end
