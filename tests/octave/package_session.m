function package_session(tarball, home, resultFile)
% PACKAGE_SESSION  Run in a fresh Octave by test_package: installs the package
% TARBALL into a prefix under HOME (never the user's or the system's), loads
% it, records what a user then sees into RESULTFILE, and uninstalls it.
% Both package lists are files under HOME, so that neither a fusedlayers
% already installed on the machine (globally or for this user) nor running
% as root, where pkg install would write the global list, reaches them.
prefix = fullfile(home, 'packages');
pkg('prefix', prefix, prefix);
pkg('local_list', fullfile(home, 'octave_packages'));
pkg('global_list', fullfile(home, 'octave_packages_global'));
R.lists = {pkg('local_list'), pkg('global_list')};
R.before = pkg('list');
% -local: run as root, pkg would install into the (here temporary) global list.
pkg('install', '-local', tarball);
pkg('load', 'fusedlayers');
R.installed = pkg('list', 'fusedlayers');
R.results = plugin_results();
R.docs = dir(fullfile(R.installed{1}.dir, 'docs'));
R.docs = {R.docs(~[R.docs.isdir]).name};
R.readme = exist(fullfile(R.installed{1}.dir, 'README.md'), 'file') == 2;
names = {'layerprox', 'screening', 'thetastep', 'blasthreads', 'fused_precision', 'fused_precision_path', ...
         'fused_edges', 'fused_export', 'fused_covariance', 'fused_partial_correlation', ...
         'joint_estimation_demo', 'leukemia_demo', 'load_leukemia'};
for i = 1:numel(names)
  R.which.(names{i}) = which(names{i});
  R.help.(names{i}) = evalc(['help ' names{i}]);
end
X = seeded_layers(12, [30 40 35], 7);
R.fit = fused_precision(X, 10, 3);
% The demo as the README calls it, from the package alone.
R.demo = joint_estimation_demo(home, 'p', 20, 'K', 2, 'blockSize', 5, 'numLambda1', 3, ...
                               'numLambda2', 2, 'quiet', true);
R.demoFiles = {R.demo.edgeReport.csv, R.demo.edgeReport.graphml};
try
  load_leukemia(fullfile(home, 'no-export'));
  R.loaderError = '';
catch err
  R.loaderError = err.message;
end
pkg('unload', 'fusedlayers');
pkg('uninstall', '-local', 'fusedlayers');
R.afterUninstall = pkg('list', 'fusedlayers');
R.leftBehind = exist(R.installed{1}.dir, 'dir') == 7;
save('-binary', resultFile, 'R');
end
