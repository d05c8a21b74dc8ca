function T = fused_stack(fit)
% FUSED_STACK  The estimate of a fit as a dense p-by-p-by-K stack.
%
%   T = FUSED_STACK(FIT) returns FIT.Theta as a full p-by-p-by-K double
%   array, whichever form the fit holds it in: the dense stack itself, or
%   the sparse form (a 1-by-K cell of p-by-p sparse matrices) that large
%   problems return to save memory. FIT may also be the Theta field itself,
%   or a path of FUSED_PRECISION_PATH (its chosen fit).
%   The dense stack needs 8*p*p*K bytes.
%
%   Errors (identifier fused_stack:<mnemonic>): badFit (not a fit: layers
%   of different sizes, no layer, a value that is not finite, a Theta that
%   is not symmetric), badNames (the fit's names are not one per variable
%   or layer), notPositiveDefinite (a diagonal entry that is not positive).
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(6, 90)).';     % a chain of 6 variables
%     fit = fused_precision({Z(1:40, :), Z(41:90, :)}, 20, 5, 'Standardize', true);
%     T = fused_stack(fit);   % 6-by-6-by-2, the chain's edges non-zero
%
%   See also FUSED_PRECISION.
  Theta = read_fit('fused_stack', fit);
  if ~iscell(Theta)
    T = Theta;
    return;
  end
  [p, K] = theta_size(Theta);
  T = zeros(p, p, K);
  for k = 1:K
    T(:, :, k) = full(Theta{k});
  end
end
