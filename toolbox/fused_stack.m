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
%     fit = fused_precision({randn(40, 6), randn(50, 6)}, 20, 5);
%     T = fused_stack(fit);   % 6-by-6-by-2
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
