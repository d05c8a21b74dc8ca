function T = fused_stack(fit)
% FUSED_STACK  The estimate of a fit as a dense p-by-p-by-K stack.
%
%   T = FUSED_STACK(FIT) returns FIT.Theta as a full p-by-p-by-K double
%   array, whichever form the fit holds it in: the dense stack itself, or
%   the sparse form (a 1-by-K cell of p-by-p sparse matrices) that large
%   problems return to save memory. FIT may also be the Theta field itself.
%   The dense stack needs 8*p*p*K bytes.
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(6, 90)).';     % a chain of 6 variables
%     fit = fused_precision({Z(1:40, :), Z(41:90, :)}, 20, 5, 'Standardize', true);
%     T = fused_stack(fit);   % 6-by-6-by-2, the chain's edges non-zero
%
%   See also FUSED_PRECISION.
  if isstruct(fit) && isscalar(fit) && isfield(fit, 'Theta')
    Theta = fit.Theta;
  elseif isnumeric(fit) || iscell(fit)
    Theta = fit;
  else
    error('fused_stack:badFit', ['pass a fit returned by fused_precision (or its Theta field); ' ...
           'got a %s.'], class(fit));
  end
  if isnumeric(Theta)
    T = full(double(Theta));
    return;
  end
  [p, K] = theta_size(Theta);
  T = zeros(p, p, K);
  for k = 1:K
    T(:, :, k) = full(Theta{k});
  end
end
