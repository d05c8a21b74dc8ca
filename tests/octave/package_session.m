function package_session(tarball, home, resultFile)
% PACKAGE_SESSION  Run in a fresh Octave by test_package: installs the package
% TARBALL into a prefix under HOME (never the user's or the system's), loads
% it, records what a user then sees into RESULTFILE, and uninstalls it.
prefix = fullfile(home, 'packages');
pkg('prefix', prefix, prefix);
pkg('local_list', fullfile(home, 'octave_packages'));
% -local: run as root, pkg would install into the system's list instead.
pkg('install', '-local', tarball);
pkg('load', 'fusedlayers');
R.installed = pkg('list', 'fusedlayers');
R.results = plugin_results();
names = {'layerprox', 'screening', 'thetastep', 'blasthreads', 'fused_precision', 'fused_precision_path'};
for i = 1:numel(names)
  R.which.(names{i}) = which(names{i});
  R.help.(names{i}) = evalc(['help ' names{i}]);
end
X = seeded_layers(12, [30 40 35], 7);
R.fit = fused_precision(X, 10, 3);
pkg('unload', 'fusedlayers');
pkg('uninstall', '-local', 'fusedlayers');
R.afterUninstall = pkg('list', 'fusedlayers');
R.leftBehind = exist(R.installed{1}.dir, 'dir') == 7;
save('-binary', resultFile, 'R');
end
