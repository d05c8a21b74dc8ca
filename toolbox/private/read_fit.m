function [Theta, fit] = read_fit(fn, fit)
% READ_FIT  The estimate of a fit, or of a Theta passed by itself, checked.
%
%   [THETA, FIT] = READ_FIT(FN, FIT): FIT is a fit of FUSED_PRECISION (or a
%   path of FUSED_PRECISION_PATH, whose chosen fit is read), or its Theta
%   alone: a p-by-p-by-K double stack or a 1-by-K cell of p-by-p layers,
%   p >= 1 and K >= 1, real, finite, symmetric (to 1e-10 of the layer's
%   largest entry), with a positive diagonal. FIT comes back as a struct
%   with at least Theta, and with the fields a reader uses checked where it
%   has them: variableNames (p names), layerNames (K names), lambda1,
%   lambda2 (scalars) and stability (as FUSED_PRECISION_PATH sets it:
%   edgeFrequency, changeFrequency). THETA is a double stack or a 1-by-K
%   cell.
%
%   Raises FN:badFit for anything else, FN:badNames for names that are not
%   p (or K) distinct texts, and FN:notPositiveDefinite for a diagonal entry
%   that is not positive; each names what it found and what to pass. Every
%   check comes before anything is computed or written.
  if isstruct(fit) && isscalar(fit) && isfield(fit, 'fit') && isfield(fit, 'lambda1Max')
    fit = fit.fit;      % a path: its chosen fit
  end
  if isstruct(fit) && isscalar(fit) && isfield(fit, 'Theta')
    Theta = fit.Theta;
    what = 'the fit''s Theta';
  elseif isnumeric(fit) || iscell(fit)
    Theta = fit;
    fit = struct('Theta', {Theta});
    what = 'Theta';
  else
    hint = '';
    if isstruct(fit) && ~isscalar(fit)
      hint = ' (one fit, not an array of them)';
    elseif isstruct(fit)
      hint = ' (a struct without the field Theta)';
    end
    error([fn ':badFit'], ['pass a fit returned by fused_precision (or a path of fused_precision_path, ' ...
           'or a fit''s Theta); got %s%s.'], describe(fit), hint);
  end
  expected = 'a p-by-p-by-K stack of doubles or a 1-by-K cell of p-by-p layers';
  if iscell(Theta)
    if isempty(Theta) || ~isvector(Theta)
      fail('%s must be %s; got %s.', what, expected, describe(Theta));
    end
    K = numel(Theta);
    Theta = reshape(Theta, 1, K);
    for k = 1:K
      if ~(isnumeric(Theta{k}) && isreal(Theta{k}) && isfloat(Theta{k}) && ismatrix(Theta{k})) || ...
         size(Theta{k}, 1) ~= size(Theta{k}, 2)
        fail('%s{%d} must be a real p-by-p matrix (%s); got %s.', what, k, expected, describe(Theta{k}));
      end
    end
    p = size(Theta{1}, 1);
    sizes = cellfun(@size, Theta, 'UniformOutput', false);
    other = find(~cellfun(@(s) isequal(s, [p p]), sizes), 1);
    if ~isempty(other)
      fail(['%s{%d} is %dx%d where %s{1} is %dx%d: every layer of a fit has the same p-by-p ' ...
            'size; pass the layers of one fit.'], what, other, sizes{other}(1), sizes{other}(2), ...
           what, sizes{1}(1), sizes{1}(2));
    end
    for k = 1:K
      Theta{k} = double(Theta{k});
    end
  else
    if ~(isfloat(Theta) && isreal(Theta)) || ndims(Theta) > 3 || size(Theta, 1) ~= size(Theta, 2)
      fail('%s must be %s; got %s.', what, expected, describe(Theta));
    end
    [p, ~, K] = size(Theta);
    Theta = double(full(Theta));
  end
  if p == 0 || K == 0
    fail('%s must hold at least one variable and one layer (%s); got %s.', what, expected, ...
         describe(fit.Theta));
  end
  for k = 1:K
    T = theta_layer(Theta, k);
    if ~all(isfinite(nonzeros(T)))
      [i, j, v] = find(T);
      bad = find(~isfinite(v), 1);
      fail('%s has %g at (%d,%d) of layer %d; a fit holds finite numbers only.', what, full(v(bad)), ...
           i(bad), j(bad), k);
    end
    % Exact symmetry is what fits have; a Theta rescaled by the caller may
    % differ from it in the last bits, which the readers take from the
    % lower triangle alike.
    asymmetry = max(max(abs(T - T.')));
    if full(asymmetry) > 1e-10 * full(max(max(abs(T))))
      [i, j] = find(abs(T - T.') == asymmetry, 1);
      fail(['%s is not symmetric: layer %d has %.17g at (%d,%d) and %.17g at (%d,%d); a precision ' ...
            'matrix is symmetric (pass (T + T.'')/2 for each layer T).'], what, k, full(T(i, j)), i, j, ...
           full(T(j, i)), j, i);
    end
    d = full(diag(T));
    bad = find(~(d > 0), 1);
    if ~isempty(bad)
      error([fn ':notPositiveDefinite'], ['Theta(%d,%d) of layer %d is %g; a precision matrix has a ' ...
             'positive diagonal: pass a fit of fused_precision.'], bad, bad, k, d(bad));
    end
  end
  fit.Theta = Theta;
  for name = {'variableNames', 'layerNames'}
    if isfield(fit, name{1})
      [count, prefix, what] = deal(p, 'V', 'variables');
      if strcmp(name{1}, 'layerNames')
        [count, prefix, what] = deal(K, 'layer ', 'layers');
      end
      given = fit.(name{1});
      if isempty(given)
        fit = rmfield(fit, name{1});
        continue;
      end
      if (iscell(given) || isa(given, 'string')) && numel(given) ~= count
        error([fn ':badNames'], 'fit.%s holds %d names where the fit has %d %s; pass one per %s.', ...
              name{1}, numel(given), count, what(1:end - (count == 1)), what(1:end - 1));
      end
      fit.(name{1}) = check_value([fn ':badNames'], ['fit.' name{1}], given, 'names', count, ...
                                  what(1:end - 1), prefix);
    end
  end
  for name = {'lambda1', 'lambda2'}
    if isfield(fit, name{1}) && ~isempty(fit.(name{1}))
      v = fit.(name{1});
      if ~(isnumeric(v) && isreal(v) && isscalar(v) && v >= 0)
        fail('fit.%s must be a number >= 0 (the weight the fit was solved with); got %s.', name{1}, ...
             describe(v));
      end
    end
  end
  if isfield(fit, 'stability') && ~isempty(fit.stability)
    s = fit.stability;
    ok = isstruct(s) && isscalar(s) && all(isfield(s, {'edgeFrequency', 'changeFrequency'})) && ...
         iscell(s.edgeFrequency) && numel(s.edgeFrequency) == K && ...
         iscell(s.changeFrequency) && numel(s.changeFrequency) == K - 1 && ...
         all(cellfun(@(F) isnumeric(F) && isequal(size(F), [p p]), [s.edgeFrequency(:); s.changeFrequency(:)]));
    if ~ok
      fail(['fit.stability must hold edgeFrequency (1-by-%d cell) and changeFrequency (1-by-%d cell) ' ...
            'of %d-by-%d matrices, as fused_precision_path sets it; got %s.'], K, K - 1, p, p, describe(s));
    end
  end

  function fail(varargin)
    error([fn ':badFit'], varargin{:});
  end
end

