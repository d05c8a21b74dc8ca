function find_modules(caller, outDir)
% FIND_MODULES  Put the toolbox and the built modules on the path for a demo.
%   FIND_MODULES(CALLER, OUTDIR): the toolbox folder beside examples/ holds
%   the user functions; a build folder given as OUTDIR holds the modules and
%   goes on the path first. Raises CALLER:notBuilt when the modules are
%   found nowhere.
  examples = fileparts(fileparts(mfilename('fullpath')));
  toolbox = fullfile(fileparts(examples), 'toolbox');
  if exist('fused_precision', 'file') ~= 2 && exist(toolbox, 'dir')
    addpath(toolbox);
  end
  if exist(fullfile(outDir, ['layerprox.' mexext]), 'file')
    addpath(outDir);
  end
  if exist('layerprox', 'file') ~= 3 || exist('screening', 'file') ~= 3
    error([caller ':notBuilt'], ...
          'layerprox and screening are not built: run make demo, or build_plugins and addpath.');
  end
end
