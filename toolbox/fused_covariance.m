function W = fused_covariance(fit, varargin)
% FUSED_COVARIANCE  The covariance estimates inv(Theta_k) of a fit, layer by layer.
%
%   W = FUSED_COVARIANCE(FIT)
%   W = FUSED_COVARIANCE(FIT, 'Name', value, ...)
%
%   FIT is a fit of FUSED_PRECISION (a path of FUSED_PRECISION_PATH gives
%   its chosen fit), or its Theta alone. W holds W_k = inv(Theta_k), the
%   covariance matrix the estimate implies (glasso's w), in the form of
%   FIT.Theta: a p-by-p-by-K stack for the dense form, a 1-by-K cell of
%   sparse p-by-p matrices for the sparse form. Nothing is stored in the
%   fit: W is computed on request.
%
%   Theta_k is block diagonal over the blocks FIT.blocks records (screening
%   leaves every entry between blocks at zero), so is W_k: each block is
%   inverted on its own, by a Cholesky factorisation, and W_k is zero
%   between blocks. Without FIT.blocks, or where Theta has an entry between
%   two of them, the blocks are the connected components of the union of
%   the layers' edges. The sparse form of W holds the blocks, dense inside.
%
%   Options:
%     'Layers'  the layers to return, e.g. 2 or [1 3] (default all); W then
%               has numel(Layers) layers, in that order
%     'Scale'   'fit' (default): the scale Theta is on (with 'Standardize',
%               the correlations' scale, so diag(W_k) is about 1); 'data':
%               diag(FIT.scale(:,k))*W_k*diag(FIT.scale(:,k)), the data's
%               own scale
%
%   Errors (identifier fused_covariance:<mnemonic>): badFit (not a fit: no
%   layer, layers of different sizes, a value that is not finite, a Theta
%   that is not symmetric), badNames (the fit's names are not one per
%   variable or layer), badOption, notPositiveDefinite (a diagonal entry
%   that is not positive, or a layer's block that Cholesky rejects).
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(6, 90)).';     % a chain of 6 variables
%     fit = fused_precision({Z(1:40, :), Z(41:90, :)}, 20, 5);
%     W = fused_covariance(fit);        % 6-by-6-by-2, inv of each layer
%     norm(W(:, :, 1) * fit.Theta(:, :, 1) - eye(6))
%
%   See also FUSED_PARTIAL_CORRELATION, FUSED_PRECISION, FUSED_EDGES.
  fn = 'fused_covariance';
  [Theta, fit] = read_fit(fn, fit);
  [p, K] = theta_size(Theta);
  opts = parse_options(fn, struct('Layers', 1:K, 'Scale', 'fit'), varargin);
  example = '1';
  if K > 1
    example = sprintf('1 or [1 %d]', K);
  end
  layers = check_value(fn, 'Layers', opts.Layers, 'indices', K, example);
  toData = strcmp(check_value(fn, 'Scale', opts.Scale, 'choice', {'fit', 'data'}), 'data');
  if toData && ~(isfield(fit, 'scale') && isnumeric(fit.scale) && isreal(fit.scale) && ...
                 isequal(size(fit.scale), [p K]) && all(fit.scale(:) > 0 & isfinite(fit.scale(:))))
    error([fn ':badOption'], ['Scale ''data'' needs the fit''s scale field (p-by-K, positive: the ' ...
           'standard deviations fused_precision records); pass the whole fit, not its Theta.']);
  end

  blocks = fit_blocks(Theta, fit, p, K);
  sparseForm = iscell(Theta);
  if sparseForm
    W = cell(1, numel(layers));
  else
    W = zeros(p, p, numel(layers));
  end
  sizes = cellfun(@numel, blocks);
  single = [blocks{sizes == 1}];
  for out = 1:numel(layers)
    k = layers(out);
    T = theta_layer(Theta, k);
    rows = cell(1, numel(blocks));
    cols = rows;
    vals = rows;
    d = full(T(sub2ind([p p], single, single)));
    rows{1} = single(:);
    cols{1} = single(:);
    vals{1} = 1 ./ d(:);
    for b = find(sizes > 1)
      idx = blocks{b};
      [R, failed] = chol(full(T(idx, idx)));
      if failed
        error([fn ':notPositiveDefinite'], ['layer %d is not positive definite on the block of ' ...
               'variables %s; pass a fit of FUSED_PRECISION.'], k, index_text(idx));
      end
      Ri = R \ eye(numel(idx));
      Wb = Ri * Ri.';
      Wb = (Wb + Wb.') / 2;
      [r, c] = ndgrid(idx, idx);
      rows{b + 1} = r(:);
      cols{b + 1} = c(:);
      vals{b + 1} = Wb(:);
    end
    r = vertcat(rows{:});
    c = vertcat(cols{:});
    v = vertcat(vals{:});
    if toData
      s = fit.scale(:, k);
      v = v .* s(r) .* s(c);
    end
    if sparseForm
      W{out} = sparse(r, c, v, p, p);
    else
      Wk = zeros(p);
      Wk(sub2ind([p p], r, c)) = v;
      W(:, :, out) = Wk;
    end
  end
end

function blocks = fit_blocks(Theta, fit, p, K)
  % The fit's blocks where they hold every edge; else the components of
  % the union of the edges.
  support = sparse(p, p);
  for k = 1:K
    support = support | (theta_layer(Theta, k) ~= 0);
  end
  [i, j] = find(support);
  if isfield(fit, 'blocks') && numel(fit.blocks) == p
    labels = reshape(double(fit.blocks), 1, p);
    if all(labels(i) == labels(j))
      [~, ~, labels] = unique(labels);
      blocks = accumarray(labels(:), (1:p).', [], @(v) {sort(v).'}).';
      return;
    end
  end
  [~, blocks] = component_labels(support);
end
