function [layers, opts] = read_layer_figure(caller, X, what, opts, example)
% READ_LAYER_FIGURE  The layers and the shared options of a figure drawn layer by layer.
%
%   [LAYERS, OPTS] = READ_LAYER_FIGURE(CALLER, X, WHAT, OPTS, EXAMPLE) reads
%   X by FIGURE_LAYERS (CALLER:badTheta, naming it WHAT) and checks the
%   options PLOT_FUSED_GRAPHS and PLOT_FUSED_NETWORK share: 'Names' and
%   'LayerNames' (the fit's where not given; 'layer 1', ... without),
%   'Threshold', 'File' (EXAMPLE: a file name for the message), 'Visible'
%   (default: not with a 'File'), 'Title' and 'Fusion' (how the layers are
%   compared: the fit's own 'Fusion' where not given, 'chain' for a stack).
  bad = [caller ':badValue'];
  [layers, fitNames, fitLayerNames, fitFusion] = figure_layers(caller, X, 'badTheta', what);
  if isempty(opts.Fusion)
    opts.Fusion = fitFusion;
  end
  opts.Fusion = check_value(bad, '''Fusion''', opts.Fusion, 'choice', {fusion_kind().name});
  if isempty(opts.Names)
    opts.Names = fitNames;
  end
  if isempty(opts.LayerNames)
    opts.LayerNames = fitLayerNames;
  end
  p = size(layers{1}, 1);
  K = numel(layers);
  opts.Names = figure_name_list(caller, opts.Names, '''Names''', p, 'variable');
  opts.LayerNames = figure_name_list(caller, opts.LayerNames, '''LayerNames''', K, 'layer');
  if isempty(opts.LayerNames)
    opts.LayerNames = arrayfun(@(k) sprintf('layer %d', k), 1:K, 'UniformOutput', false);
  end
  opts.Threshold = check_value(bad, '''Threshold''', opts.Threshold, 'number', 0, Inf, '[)', '0 or 1e-8');
  opts.File = read_file_name(bad, caller, opts.File, example);
  if isequal(opts.Visible, [])
    opts.Visible = isempty(opts.File);
  end
  opts.Visible = check_value(bad, '''Visible''', opts.Visible, 'flag');
  opts.Title = read_title(bad, caller, opts.Title);
end
