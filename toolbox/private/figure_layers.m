function [layers, names, layerNames, fusion] = figure_layers(caller, X, mnemonic, what)
% FIGURE_LAYERS  The layers a figure draws: from a fit, a path, either form of Theta, or one matrix.
%
%   [LAYERS, NAMES, LAYERNAMES, FUSION] = FIGURE_LAYERS(CALLER, X, MNEMONIC, WHAT)
%   accepts a fit of FUSED_PRECISION (its Theta), a path of
%   FUSED_PRECISION_PATH (its chosen fit), a p-by-p-by-K stack, the sparse
%   form of Theta (a 1-by-K cell of p-by-p layers) or one p-by-p matrix, of
%   real numbers or logicals without NaN. LAYERS is a 1-by-K cell of the
%   layers as they came (sparse stays sparse), NAMES and LAYERNAMES the
%   fit's variableNames and layerNames ({} where it has none), FUSION its
%   'Fusion' ('chain' where it has none: a stack is taken as ordered layers). Anything
%   else raises CALLER:MNEMONIC, naming the argument as WHAT.
  id = [caller ':' mnemonic];
  names = {};
  layerNames = {};
  fusion = 'chain';
  if isstruct(X) && isscalar(X) && isfield(X, 'fit') && ~isfield(X, 'Theta') && ...
     isstruct(X.fit) && isscalar(X.fit)
    X = X.fit;   % a path: its chosen fit
  end
  if isstruct(X)
    if ~isscalar(X) || ~isfield(X, 'Theta')
      error(id, ['%s: a struct %s must be a fit of fused_precision (with a Theta field) or a ' ...
             'path of fused_precision_path; pass fit or fit.Theta.'], caller, what);
    end
    if isfield(X, 'variableNames')
      names = X.variableNames;
    end
    if isfield(X, 'layerNames')
      layerNames = X.layerNames;
    end
    if isfield(X, 'options') && isstruct(X.options) && isfield(X.options, 'Fusion') && ...
       any(strcmp(X.options.Fusion, {fusion_kind().name}))
      fusion = X.options.Fusion;
    end
    X = X.Theta;
  end
  if iscell(X)
    if isempty(X) || ~all(cellfun(@(T) is_layer(T) && isequal(size(T), size(X{1})), X(:)))
      error(id, ['%s: a cell %s must hold K p-by-p layers (the sparse form of a fit''s Theta) ' ...
             'of real numbers or logicals; pass fit.Theta or a p-by-p-by-K stack.'], caller, what);
    end
    layers = reshape(X, 1, []);
  else
    if ~((isnumeric(X) && isreal(X)) || islogical(X))
      error(id, '%s: %s must be a real numeric or logical array; got %s.', caller, what, describe(X));
    end
    sz = size(X);
    if ndims(X) > 3 || sz(1) ~= sz(2) || sz(1) == 0 || size(X, 3) == 0
      error(id, '%s: %s must be p-by-p-by-K with p, K >= 1; got %s.', caller, what, mat2str(sz));
    end
    if ismatrix(X)
      layers = {X};   % sparse matrices take no third index
    else
      layers = squeeze(num2cell(X, [1, 2])).';
    end
  end
  if any(cellfun(@(T) isnumeric(T) && any(isnan(nonzeros(T))), layers))
    error(id, '%s: %s holds NaN; pass a stack of numbers.', caller, what);
  end
end

function ok = is_layer(T)
  ok = ((isnumeric(T) && isreal(T)) || islogical(T)) && ismatrix(T) && size(T, 1) == size(T, 2) && ...
       size(T, 1) > 0;
end
