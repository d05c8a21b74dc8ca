function expect_not_built(T, name, moduleDir, sourceDir, binaryDir, args)
% EXPECT_NOT_BUILT  The help file of module NAME alone raises NAME:notBuilt.
%   Copies toolbox/NAME.m into a folder of its own, puts it first on the
%   path, calls NAME(ARGS{:}) there and expects NAME:notBuilt; then the
%   module in MODULEDIR is found and runs again with ARGS.
helpOnly = fullfile(binaryDir, [name '_help_only']);
if ~exist(helpOnly, 'dir')
  mkdir(helpOnly);
end
copyfile(fullfile(sourceDir, 'toolbox', [name '.m']), helpOnly);
addpath(helpOnly, '-begin');
here = cd(helpOnly);  % the current folder comes first; it may hold a module
T.ok(strcmp(which(name), fullfile(helpOnly, [name '.m'])), 'the help file alone is found first');
T.error([name ':notBuilt'], @() feval(name, args{:}), 'calling the help file raises notBuilt');
cd(here);
rmpath(helpOnly);
T.ok(strcmp(which(name), fullfile(moduleDir, [name '.' mexext])), 'the module is found again');
ran = true;
try
  feval(name, args{:});
catch
  ran = false;
end
T.ok(ran, 'and runs again');
end
