function P = fused_partial_correlation(fit)
% FUSED_PARTIAL_CORRELATION  Partial correlations of a fit, layer by layer.
%
%   P = FUSED_PARTIAL_CORRELATION(FIT)
%
%   FIT is a fit of FUSED_PRECISION (a path of FUSED_PRECISION_PATH gives
%   its chosen fit), or its Theta alone. P holds, for every layer k,
%
%     P_k(i,j) = -Theta_k(i,j) / sqrt(Theta_k(i,i)*Theta_k(j,j))   (i ~= j),
%     P_k(i,i) = 1,
%
%   the correlation of variables i and j given all the others. P has the
%   form of FIT.Theta (a p-by-p-by-K stack, or a 1-by-K cell of sparse
%   matrices with the zeros of Theta), and is exactly symmetric. It does
%   not depend on the scale of the variables, so fits with and without
%   'Standardize' give the same P for the same zeros and values. P is
%   computed on request, not stored in the fit.
%
%   Errors (identifier fused_partial_correlation:<mnemonic>): badFit (not a
%   fit: no layer, layers of different sizes, a value that is not finite, a
%   Theta that is not symmetric), badNames (the fit's names are not one per
%   variable or layer), notPositiveDefinite (a diagonal entry that is not
%   positive).
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(6, 90)).';     % a chain of 6 variables
%     fit = fused_precision({Z(1:40, :), Z(41:90, :)}, 20, 5, 'Standardize', true);
%     P = fused_partial_correlation(fit);   % 6-by-6-by-2: the chain's, about 0.5
%
%   See also FUSED_COVARIANCE, FUSED_EDGES, FUSED_PRECISION.
  fn = 'fused_partial_correlation';
  Theta = read_fit(fn, fit);
  [p, K] = theta_size(Theta);
  if iscell(Theta)
    P = cell(1, K);
  else
    P = zeros(p, p, K);
  end
  for k = 1:K
    T = theta_layer(Theta, k);
    d = full(diag(T));
    [i, j, v] = find(T);
    off = i ~= j;
    % d(i)*d(j) is the same number both ways round: P is exactly symmetric.
    v = -v(off) ./ sqrt(d(i(off)) .* d(j(off)));
    i = [i(off); (1:p).'];
    j = [j(off); (1:p).'];
    v = [v; ones(p, 1)];
    if iscell(Theta)
      P{k} = sparse(i, j, v, p, p);
    else
      Pk = zeros(p);
      Pk(sub2ind([p p], i, j)) = v;
      P(:, :, k) = Pk;
    end
  end
end
